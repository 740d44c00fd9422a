// The STATUS and About dialogs (resources 103 and 104) and the commands of menu FILES, the
// STATUS item and menu HELP.
//
// Index
//   statusDialogProc    STATUS: filled at WM_INITDIALOG; OK applies, CLEAR clears the screen
//                       and applies; nothing else (Esc does not close it)
//   fillStatusDialog    the three counters as "%lu" in their list boxes, the check boxes
//   applyStatusDialog   the check boxes taken over, then the dialog ended, then a closed port
//                       opened
//   aboutDialogProc     About: OK and WM_CLOSE (close box, Alt+F4) end it; Esc does not
//   handleShellCommand  Record to file, Load / Save Configuration, Exit, STATUS, help, About
//
// Window thread only. While a dialog is open the reader thread goes on receiving, counting and
// displaying; the STATUS counters are the picture of the moment the dialog opened.
#pragma once

#include <windows.h>

#include <cstdint>

INT_PTR CALLBACK statusDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void fillStatusDialog(HWND dialog);
void applyStatusDialog(HWND dialog);
INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Carries out commands 40054, 40056, 40044, 40055, 40051, 40057 and 40058 and returns 1; 0 for
// any other number (nothing done). The caller passes every command on to DefWindowProcA.
int handleShellCommand(HWND window, uint16_t number);
