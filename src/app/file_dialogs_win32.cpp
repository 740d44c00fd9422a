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
#include "app/file_dialogs_win32.h"

#include "app/platform_win32.h"

#include <cderr.h>
#include <commdlg.h>

#include <cstring>
#include <string>

#include "app/path_text_win32.h"
#include "platform/seam.h"
#include "record/recorder.h"
#include "settings/config_file.h"
#include "settings/config_path.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

// The one record every file dialog of the program uses. Each use fills every field, so nothing
// of an earlier dialog (its filter index, its title) carries over to the next. The wide dialog:
// the path text the program keeps is UTF-8, and the ANSI one could not spell every folder.
OPENFILENAMEW fileDialog;
// The dialog's own file buffer: what it can take, and the proposed name shortened to that.
wchar_t dialogBuffer[MAX_PATH];
// While a dialog is open: the message that refuses a path too long, and the dialog window's
// own procedure, which the guard hands everything else to. Window thread only; the dialogs are
// modal, so there is never more than one.
const char* refusalMessage = nullptr;
WNDPROC dialogProcedure = nullptr;

// The path the dialog will build from `typed` in `folder`, as Wine's dialog joins them: a name
// with a drive is taken alone, one that starts with a backslash goes on the folder's drive,
// anything else goes after the folder and a backslash. "." and ".." are kept as typed, so a
// path that would only fit once they are resolved is refused too.
std::wstring builtPath(const std::wstring& folder, const std::wstring& typed) {
  if (typed.size() >= 2 && typed[1] == L':') return typed;
  if (!typed.empty() && (typed[0] == L'\\' || typed[0] == L'/')) {
    return folder.substr(0, 2) + typed;
  }
  std::wstring path = folder;
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path + typed;
}

// A text of the dialog (CDM_GETSPEC, CDM_GETFOLDERPATH), read into a buffer far larger than
// any path the dialog takes; false when it is longer still.
bool dialogText(HWND dialog, UINT message, std::wstring& text) {
  static wchar_t buffer[4096];
  LRESULT size = SendMessageW(dialog, message, sizeof buffer / sizeof buffer[0],
                              reinterpret_cast<LPARAM>(buffer));
  if (size < 0 || size > static_cast<LRESULT>(sizeof buffer / sizeof buffer[0])) return false;
  buffer[sizeof buffer / sizeof buffer[0] - 1] = L'\0';
  text = buffer;
  return true;
}

// Whether the dialog's folder and the typed name make a path the dialog can hold (MAX_PATH
// with its NUL) and the program too (512 bytes of UTF-8).
bool typedPathFits(HWND dialog) {
  std::wstring typed;
  std::wstring folder;
  if (!dialogText(dialog, CDM_GETSPEC, typed)) return false;
  if (!dialogText(dialog, CDM_GETFOLDERPATH, folder)) folder.clear();
  std::wstring path = builtPath(folder, typed);
  return path.size() < MAX_PATH && textOfWide(path.c_str()).size() < kPathCapacity;
}

// The dialog window's procedure, put in front of the dialog's own: OK (the button, its
// mnemonic or Enter in the name field) with a path too long is answered here.
LRESULT CALLBACK guardProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK && !typedPathFits(dialog)) {
    MessageBoxA(dialog, refusalMessage, programTitle, MB_OK);
    return 0;
  }
  return CallWindowProcW(dialogProcedure, dialog, message, wParam, lParam);
}

// The hook's child dialog is created inside the file dialog; its parent is the dialog window.
UINT_PTR CALLBACK fileDialogHook(HWND child, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    HWND dialog = GetParent(child);
    dialogProcedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(guardProcedure)));
  }
  return 0;
}

// Proposes `path` when it fits the dialog's buffer; otherwise its file name alone, or nothing.
void proposeName(const char* path) {
  std::wstring proposal = wideText(path);
  if (proposal.size() >= MAX_PATH) proposal = wideText(fileNameOf(path));
  if (proposal.size() >= MAX_PATH) proposal.clear();
  wcscpy(dialogBuffer, proposal.c_str());
}

void fillFileDialog(HWND owner, const wchar_t* filter, const wchar_t* title) {
  memset(&fileDialog, 0, sizeof fileDialog);
  // The pre-Windows 2000 size: the classic dialog, no places bar.
  fileDialog.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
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
// chosen path copied into `path` (513 bytes) as UTF-8; 0 when cancelled or failed, `path`
// untouched.
uint8_t runFileDialog(bool save, int count, const char* refusal, char* path) {
  refusalMessage = refusal;
  dialogProcedure = nullptr;
  BOOL confirmed = save ? GetSaveFileNameW(&fileDialog) : GetOpenFileNameW(&fileDialog);
  refusalMessage = nullptr;
  if (!confirmed) {
    // A path the guard did not see coming (the dialog tells): refused like a long one.
    if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) showMessage(refusal);
    return 0;
  }
  dialogBuffer[MAX_PATH - 1] = L'\0';
  char chosen[kPathCapacity];
  if (!copyTextOfWide(dialogBuffer, chosen, sizeof chosen)) {
    showMessage(refusal);
    return 0;
  }
  memcpy(path, chosen, strlen(chosen) + 1);
  if (fileDialog.nFilterIndex < 1) return 1;
  if (fileDialog.nFilterIndex > static_cast<DWORD>(count)) return static_cast<uint8_t>(count);
  return static_cast<uint8_t>(fileDialog.nFilterIndex);
}

}  // namespace

bool chooseFileToRead(HWND owner, const wchar_t* filter, const wchar_t* title, DWORD flags,
                      const char* refusal, char* path) {
  proposeName(path);
  fillFileDialog(owner, filter, title);
  fileDialog.Flags |= flags;
  return runFileDialog(false, 1, refusal, path) != 0;
}

uint8_t platformRecordDialog(WindowRef owner, char* path) {
  static const wchar_t filter[] =
      L"Text files    (*.TXT)\0*.TXT\0"
      L"HEX files    (*.HEX)\0*.HEX\0"
      L"All files    (*.*)\0*.*\0";
  proposeName(path);
  fillFileDialog(static_cast<HWND>(owner), filter, L"    FILE TO RECORD DATA");
  return runFileDialog(true, 3, kCannotWriteRecord, path);
}

uint8_t platformConfigurationDialog(int forSave, char* path) {
  static const wchar_t filter[] =
      L"Configuration files    (*.INI)\0*.INI\0"
      L"All files    (*.*)\0*.*\0";
  proposeName(path);
  fillFileDialog(mainWindow, filter,
                 forSave ? L"    SAVE CONFIGURATION" : L"    LOAD CONFIGURATION");
  return runFileDialog(forSave != 0, 2, forSave ? kCannotWriteConfiguration : kIllegalConfiguration,
                       path);
}
