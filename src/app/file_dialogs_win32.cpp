// The seam's Win32 side for the common file dialogs: the recorder's save dialog and the two
// configuration dialogs, all on one OPENFILENAME record.
//
// Path lengths. Wine's dialogs build the chosen path in buffers of MAX_PATH characters of their
// own, whatever buffer the program gives: a typed name that makes the path longer (the folder
// shown, a backslash and the text, about 260 characters and more) overruns them and ends the
// program inside the dialog. So the dialogs get a buffer of MAX_PATH, the proposed name is
// shortened to fit it, and the dialog's OK is looked at before the dialog itself sees it: a
// path that would not fit is refused there with the command's own message ("CANNOT WRITE
// RECORD FILE" and so on) and the dialog stays open for another name.
#include "app/platform_win32.h"

#include <cderr.h>
#include <commdlg.h>

#include <cstring>

#include "platform/seam.h"
#include "record/recorder.h"
#include "settings/config_file.h"
#include "settings/config_path.h"
#include "settings/settings.h"

namespace {

// The one record every file dialog of the program uses. Each use fills every field, so nothing
// of an earlier dialog (its filter index, its title) carries over to the next.
OPENFILENAMEA fileDialog;
// The dialog's own file buffer: what it can take, and the proposed name shortened to that.
char dialogBuffer[MAX_PATH];
// While a dialog is open: the message that refuses a path too long, and the dialog window's
// own procedure, which the guard hands everything else to. Window thread only; the dialogs are
// modal, so there is never more than one.
const char* refusalMessage = nullptr;
WNDPROC dialogProcedure = nullptr;

// The length of the path the dialog will build from `typed` in `folder`, as Wine's dialog
// joins them: a name with a drive is taken alone, one that starts with a backslash goes on the
// folder's drive, anything else goes after the folder and a backslash. "." and ".." are counted
// as typed, so a path that would only fit once they are resolved is refused too.
size_t builtPathLength(const char* folder, const char* typed) {
  size_t length = strlen(typed);
  if (length >= 2 && typed[1] == ':') return length;
  if (typed[0] == '\\' || typed[0] == '/') return 2 + length;
  return strlen(folder) + 1 + length;
}

// Whether the dialog's folder and the typed name make a path the dialog can hold.
bool typedPathFits(HWND dialog) {
  // The texts are read into buffers far larger than any path the dialog takes, and a longer
  // text counts as too long without being read.
  static char typed[4096];
  static char folder[4096];
  LRESULT typedSize = SendMessageA(dialog, CDM_GETSPEC, sizeof typed, reinterpret_cast<LPARAM>(typed));
  if (typedSize < 0 || typedSize > static_cast<LRESULT>(sizeof typed)) return false;
  LRESULT folderSize =
      SendMessageA(dialog, CDM_GETFOLDERPATH, sizeof folder, reinterpret_cast<LPARAM>(folder));
  if (folderSize < 0 || folderSize > static_cast<LRESULT>(sizeof folder)) folder[0] = '\0';
  typed[sizeof typed - 1] = '\0';
  folder[sizeof folder - 1] = '\0';
  return builtPathLength(folder, typed) < MAX_PATH;
}

// The dialog window's procedure, put in front of the dialog's own: OK (the button, its
// mnemonic or Enter in the name field) with a path too long is answered here.
LRESULT CALLBACK guardProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK && !typedPathFits(dialog)) {
    MessageBoxA(dialog, refusalMessage, programTitle, MB_OK);
    return 0;
  }
  return CallWindowProcA(dialogProcedure, dialog, message, wParam, lParam);
}

// The hook's child dialog is created inside the file dialog; its parent is the dialog window.
UINT_PTR CALLBACK fileDialogHook(HWND child, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    HWND dialog = GetParent(child);
    dialogProcedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(guardProcedure)));
  }
  return 0;
}

// Proposes `path` when it fits the dialog's buffer; otherwise its file name alone, or nothing.
void proposeName(const char* path) {
  const char* proposal = strlen(path) < MAX_PATH ? path : fileNameOf(path);
  if (strlen(proposal) >= MAX_PATH) proposal = "";
  strcpy(dialogBuffer, proposal);
}

void fillFileDialog(HWND owner, const char* filter, const char* title) {
  memset(&fileDialog, 0, sizeof fileDialog);
  // The pre-Windows 2000 size (76 bytes in a 32-bit build): the classic dialog, no places bar.
  fileDialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  fileDialog.hwndOwner = owner;
  fileDialog.hInstance = appInstance;
  fileDialog.lpstrFilter = filter;
  fileDialog.lpstrCustomFilter = nullptr;
  fileDialog.nMaxCustFilter = 0;
  fileDialog.nFilterIndex = 1;
  fileDialog.lpstrFile = dialogBuffer;
  fileDialog.nMaxFile = MAX_PATH;
  fileDialog.lpstrFileTitle = nullptr;
  fileDialog.nMaxFileTitle = 0;
  fileDialog.lpstrInitialDir = nullptr;
  fileDialog.lpstrTitle = title;
  // No overwrite question when saving, no existence check when loading. The hook only puts
  // the length guard in place.
  fileDialog.Flags = OFN_EXPLORER | OFN_ENABLEHOOK;
  fileDialog.nFileOffset = 0;
  fileDialog.nFileExtension = 0;
  fileDialog.lpstrDefExt = nullptr;
  fileDialog.lCustData = 0;
  fileDialog.lpfnHook = fileDialogHook;
  fileDialog.lpTemplateName = nullptr;
}

// Runs the dialog filled above. The filter index 1..`count` the user confirmed with, the
// chosen path copied into `path` (513 bytes); 0 when cancelled or failed, `path` untouched.
uint8_t runFileDialog(bool save, int count, const char* refusal, char* path) {
  refusalMessage = refusal;
  dialogProcedure = nullptr;
  BOOL confirmed = save ? GetSaveFileNameA(&fileDialog) : GetOpenFileNameA(&fileDialog);
  refusalMessage = nullptr;
  if (!confirmed) {
    // A path the guard did not see coming (the dialog tells): refused like a long one.
    if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) showMessage(refusal);
    return 0;
  }
  dialogBuffer[MAX_PATH - 1] = '\0';
  strcpy(path, dialogBuffer);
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
  proposeName(path);
  fillFileDialog(static_cast<HWND>(owner), filter, "    FILE TO RECORD DATA");
  return runFileDialog(true, 3, kCannotWriteRecord, path);
}

uint8_t platformConfigurationDialog(int forSave, char* path) {
  static const char filter[] =
      "Configuration files    (*.INI)\0*.INI\0"
      "All files    (*.*)\0*.*\0";
  proposeName(path);
  fillFileDialog(mainWindow, filter, forSave ? "    SAVE CONFIGURATION" : "    LOAD CONFIGURATION");
  return runFileDialog(forSave != 0, 2, forSave ? kCannotWriteConfiguration : kIllegalConfiguration,
                       path);
}
