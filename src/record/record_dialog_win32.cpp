// The seam's Win32 side for the recorder: its save dialog.
#include "app/platform_win32.h"

#include <commdlg.h>

#include <cstring>

#include "app/seam.h"

uint8_t platformRecordDialog(WindowRef owner, char* path) {
  static const char filter[] =
      "Text files    (*.TXT)\0*.TXT\0"
      "HEX files    (*.HEX)\0*.HEX\0"
      "All files    (*.*)\0*.*\0";
  // Every field is filled on every use, so the record needs to outlive no call.
  OPENFILENAMEA dialog;
  memset(&dialog, 0, sizeof dialog);
  // The pre-Windows 2000 size (76 bytes in a 32-bit build): the classic dialog, no places bar.
  dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  dialog.hwndOwner = static_cast<HWND>(owner);
  dialog.hInstance = appInstance;
  dialog.lpstrFilter = filter;
  dialog.lpstrCustomFilter = nullptr;
  dialog.nMaxCustFilter = 0;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path;
  dialog.nMaxFile = 512;
  dialog.lpstrFileTitle = nullptr;
  dialog.nMaxFileTitle = 0;
  dialog.lpstrInitialDir = nullptr;
  dialog.lpstrTitle = "    FILE TO RECORD DATA";
  dialog.Flags = OFN_EXPLORER;
  dialog.lpstrDefExt = nullptr;
  dialog.lCustData = 0;
  dialog.lpfnHook = nullptr;
  dialog.lpTemplateName = nullptr;
  if (!GetSaveFileNameA(&dialog)) return 0;
  if (dialog.nFilterIndex < 1) return 1;
  return static_cast<uint8_t>(dialog.nFilterIndex > 3 ? 3 : dialog.nFilterIndex);
}
