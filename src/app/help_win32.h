// HELP "TALVO help": the help file when one lies beside the program, else the program's own
// help window.
//
// Index
//   showHelp        Talvo.hlp beside the program: WinHelpA with HELP_CONTENTS, as always;
//                   none: the help window (dialog 105), modal, with the text of resource 106
//   helpDialogProc  the help window: the text read-only in a fixed-pitch font; OK, Esc and the
//                   close box end it
//
// The text is the README's guide, keyboard table and menus, which the build turns into plain
// text (tools/help_text.py) and links into the exe, so that the exe alone, copied anywhere,
// still has its help. Nothing outside the program is started for it.
//
// Window thread only. While the window is open the reader thread goes on receiving and
// displaying, as with the other dialogs.
#pragma once

#include <windows.h>

void showHelp(HWND window);
INT_PTR CALLBACK helpDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
