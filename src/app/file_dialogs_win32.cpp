// The seam's Win32 side for the common file dialogs: the recorder's save dialog and the two
// configuration dialogs, all on one OPENFILENAME record.
#include "app/platform_win32.h"

#include <commdlg.h>

#include <cstring>

#include "platform/seam.h"

namespace {

// The one record every file dialog of the program uses. Each use fills every field, so nothing
// of an earlier dialog (its filter index, its title) carries over to the next.
OPENFILENAMEA fileDialog;

void fillFileDialog(HWND owner, const char* filter, char* path, const char* title) {
  memset(&fileDialog, 0, sizeof fileDialog);
  // The pre-Windows 2000 size (76 bytes in a 32-bit build): the classic dialog, no places bar.
  fileDialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  fileDialog.hwndOwner = owner;
  fileDialog.hInstance = appInstance;
  fileDialog.lpstrFilter = filter;
  fileDialog.lpstrCustomFilter = nullptr;
  fileDialog.nMaxCustFilter = 0;
  fileDialog.nFilterIndex = 1;
  fileDialog.lpstrFile = path;
  fileDialog.nMaxFile = 512;
  fileDialog.lpstrFileTitle = nullptr;
  fileDialog.nMaxFileTitle = 0;
  fileDialog.lpstrInitialDir = nullptr;
  fileDialog.lpstrTitle = title;
  // No overwrite question when saving, no existence check when loading.
  fileDialog.Flags = OFN_EXPLORER;
  fileDialog.nFileOffset = 0;
  fileDialog.nFileExtension = 0;
  fileDialog.lpstrDefExt = nullptr;
  fileDialog.lCustData = 0;
  fileDialog.lpfnHook = nullptr;
  fileDialog.lpTemplateName = nullptr;
}

// The filter index the user confirmed with, held to 1..`count`.
uint8_t confirmedFilter(int count) {
  if (fileDialog.nFilterIndex < 1) return 1;
  if (fileDialog.nFilterIndex > static_cast<DWORD>(count)) return static_cast<uint8_t>(count);
  return static_cast<uint8_t>(fileDialog.nFilterIndex);
}

}  // namespace

uint8_t platformRecordDialog(WindowRef owner, char* path) {
  static const char filter[] =
      "Text files    (*.TXT)\0*.TXT\0"
      "HEX files    (*.HEX)\0*.HEX\0"
      "All files    (*.*)\0*.*\0";
  fillFileDialog(static_cast<HWND>(owner), filter, path, "    FILE TO RECORD DATA");
  if (!GetSaveFileNameA(&fileDialog)) return 0;
  return confirmedFilter(3);
}

uint8_t platformConfigurationDialog(int forSave, char* path) {
  static const char filter[] =
      "Configuration files    (*.INI)\0*.INI\0"
      "All files    (*.*)\0*.*\0";
  fillFileDialog(mainWindow, filter, path,
                 forSave ? "    SAVE CONFIGURATION" : "    LOAD CONFIGURATION");
  BOOL confirmed = forSave ? GetSaveFileNameA(&fileDialog) : GetOpenFileNameA(&fileDialog);
  if (!confirmed) return 0;
  return confirmedFilter(2);
}
