// The STATUS and About dialogs and the FILES, STATUS and HELP commands.
#include "app/dialogs_win32.h"

#include "app/help_win32.h"
#include "app/platform_win32.h"
#include "app/resource.h"
#include "app/status_options.h"
#include "record/recorder.h"
#include "screen/grid.h"
#include "settings/config_commands.h"
#include "settings/settings.h"

namespace {

void addCount(HWND dialog, int listBox, uint32_t count) {
  SendMessageA(GetDlgItem(dialog, listBox), LB_ADDSTRING, 0,
               reinterpret_cast<LPARAM>(formatCount(count)));
}

UINT checkState(int on) { return on ? BST_CHECKED : BST_UNCHECKED; }

int isChecked(HWND dialog, int box) { return IsDlgButtonChecked(dialog, box) == BST_CHECKED; }

}  // namespace

void fillStatusDialog(HWND dialog) {
  addCount(dialog, IDC_RECEIVED, state.receivedCount.load());
  addCount(dialog, IDC_TRANSMITTED, state.transmittedCount.load());
  addCount(dialog, IDC_ERRORS, state.errorCount.load());
  StatusOptions now = currentStatusOptions();
  CheckDlgButton(dialog, IDC_CRLF_EXECUTE, checkState(now.crlfExecute));
  CheckDlgButton(dialog, IDC_STOP_ON_ERROR, checkState(now.stopOnError));
  CheckDlgButton(dialog, IDC_RELEASE_WHEN_MINIMIZED, checkState(now.releaseWhenMinimized));
}

void applyStatusDialog(HWND dialog) {
  StatusOptions chosen = {isChecked(dialog, IDC_CRLF_EXECUTE), isChecked(dialog, IDC_STOP_ON_ERROR),
                          isChecked(dialog, IDC_RELEASE_WHEN_MINIMIZED)};
  applyStatusOptions(chosen);
  // Ending the dialog hands the focus back to the main window at once (under Wine inside this
  // call), and the focus rule already sees the options just set.
  EndDialog(dialog, 1);
  openPortIfClosed();
}

INT_PTR CALLBACK statusDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      fillStatusDialog(dialog);
      return 1;  // the focus goes to the first tab stop, OK
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          applyStatusDialog(dialog);
          return 1;
        case IDC_CLEAR:
          clearScreen();
          applyStatusDialog(dialog);
          return 1;
        default:
          // IDCANCEL (Esc) included: the dialog stays.
          return 0;
      }
    default:
      return 0;
  }
}

INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_CLOSE || (message == WM_COMMAND && LOWORD(wParam) == IDOK)) {
    EndDialog(dialog, 1);
  }
  return 0;
}

int handleShellCommand(HWND window, uint16_t number) {
  switch (number) {
    case CMD_RECORD:
      startRecording(window);
      return 1;
    case CMD_LOAD_CONFIGURATION:
      configurationDialog(0);
      return 1;
    case CMD_SAVE_CONFIGURATION:
      configurationDialog(1);
      return 1;
    case CMD_EXIT:
      // The window is not destroyed first: exitProgram runs when the message arrives, and a
      // second Exit before that reaches an exit sequence that has already run once.
      PostMessageA(window, WM_DESTROY, 0, 0);
      return 1;
    case CMD_STATUS:
      DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_STATUS), mainWindow, statusDialogProc, 0);
      return 1;
    case CMD_HELP:
      showHelp(window);
      return 1;
    case CMD_ABOUT:
      DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_ABOUT), mainWindow, aboutDialogProc, 0);
      return 1;
    default:
      return 0;
  }
}
