// File dialogs of the Win32 layer beyond the seam's (the record and configuration dialogs are
// declared in platform/seam.h): the same wide dialog with the same guard against paths too
// long for Wine's dialog (see file_dialogs_win32.cpp). Window thread only.
#pragma once

#include "app/platform_win32.h"

// The open dialog on the shared record: owner `owner`, `filter` (pairs, index 1 selected),
// `title`, OFN_EXPLORER and `flags` added to it. `path` is a buffer of 513 bytes: in, the
// proposed name (path text); out, the chosen path as path text. A typed path too long for the
// dialog or the buffer is refused inside the dialog with `refusal`. true when a file was
// chosen; false when cancelled or failed (`path` untouched).
bool chooseFileToRead(HWND owner, const wchar_t* filter, const wchar_t* title, DWORD flags,
                      const char* refusal, char* path);
