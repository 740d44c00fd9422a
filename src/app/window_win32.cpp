// The main window: class, creation, window procedure and exit.
#include "app/window_win32.h"

#include <cstdlib>
#include <cstring>

#include <windowsx.h>

#include "app/context_menu_win32.h"
#include "app/platform_win32.h"
#include "app/resource.h"
#include "app/startup_win32.h"
#include "input/keyboard.h"
#include "record/recorder.h"
#include "screen/grid.h"
#include "screen/view_win32.h"
#include "serial/port.h"
#include "serial/port_win32.h"
#include "serial/reconnect_win32.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

constexpr char kClassName[] = "TALVO";
// Reserved with the window; the program never reads or writes them.
constexpr int kWindowExtraBytes = 30;

bool ended = false;

// The default size leaves the newest rows and the right-hand columns out of sight (on a
// 1280 x 1024 screen under Wine, 39 of 42 rows and 103 of 112 columns), so a new user thinks
// the output has stopped. When the screen's work area is large enough, the new window grows to
// show the whole grid with its scroll bars, menu bar and frame. Its default position is kept,
// unless that would push the window past the work area's right or bottom edge; then it moves
// back just far enough. On a smaller screen the default size stays and the scroll bars serve.
void fitWindowToGrid(HWND window) {
  if (viewMetrics.charWidth == 0 || viewMetrics.lineHeight == 0) return;
  RECT wanted = {0, 0, kScreenCols * viewMetrics.charWidth + GetSystemMetrics(SM_CXVSCROLL),
                 kScreenRows * viewMetrics.lineHeight + GetSystemMetrics(SM_CYHSCROLL)};
  if (!AdjustWindowRectEx(&wanted, WS_OVERLAPPEDWINDOW, TRUE, 0)) return;
  LONG width = wanted.right - wanted.left;
  LONG height = wanted.bottom - wanted.top;
  RECT work;
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
    work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  if (width > work.right - work.left || height > work.bottom - work.top) return;
  RECT now;
  if (!GetWindowRect(window, &now)) return;
  if (now.right - now.left >= width && now.bottom - now.top >= height) return;
  LONG x = now.left;
  LONG y = now.top;
  if (x + width > work.right) x = work.right - width;
  if (y + height > work.bottom) y = work.bottom - height;
  if (x < work.left) x = work.left;
  if (y < work.top) y = work.top;
  SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

bool programEnded() { return ended; }

ATOM registerWindowClass() {
  WNDCLASSA windowClass = {};
  windowClass.style = 0;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = kWindowExtraBytes;
  windowClass.hInstance = appInstance;
  windowClass.hIcon = LoadIconA(appInstance, MAKEINTRESOURCEA(IDI_TALVO));
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszMenuName = MAKEINTRESOURCEA(IDR_MAIN_MENU);
  windowClass.lpszClassName = kClassName;
  return RegisterClassA(&windowClass);
}

HWND createMainWindow(int showCommand) {
  memcpy(workArea->windowTitle, programTitle, sizeof workArea->windowTitle);
  state.ready = 0;
  portLink.readerThreadId = 0;
  portLink.readerThreadHandle = nullptr;
  viewMetrics.screenFont = nullptr;

  HWND window = CreateWindowExA(0, kClassName, workArea->windowTitle, WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                nullptr, nullptr, appInstance, nullptr);
  if (window == nullptr) return nullptr;
  // Start-up and everything it calls (the title line, message boxes, the port's reader) need
  // the main window before createMainWindow returns.
  mainWindow = window;
  fitWindowToGrid(window);

  ShowWindow(window, showCommand);
  UpdateWindow(window);
  mainMenu = GetMenu(window);

  if (state.ready == 1) {
    state.ready = startup(window);
    if (state.ready == 1) return window;
  }
  showStartupFailure(state.errorCount);
  return window;
}

int exitProgram() {
  if (ended) return state.ready;
  ended = true;
  // From here on no handler of ours acts: the view, putText and the reader's output all check
  // ready, and the window procedure stops dispatching.
  state.ready = 0;
  stopRecording();
  WinHelpA(mainWindow, "talvo.hlp", HELP_QUIT, 0);
  // closePort returns only once the reader thread has ended, so nothing touches the WorkArea
  // after this.
  closePort();
  endExtras();
  // The WorkArea is freed by WinMain after the message loop: an end asked while a dialog is
  // shown returns through the code that opened the dialog, which still reads it.
  releaseView();
  if (viewMetrics.screenFont != nullptr) {
    DeleteObject(static_cast<HFONT>(viewMetrics.screenFont));
    viewMetrics.screenFont = nullptr;
  }
  PostQuitMessage(0);
  return state.ready;
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (ended) {
    // After the exit sequence: a second WM_DESTROY, queued keys or a paint must not reach the
    // handlers, which would use the released WorkArea or font.
    if (message == WM_DESTROY) return 0;
    return DefWindowProcA(window, message, wParam, lParam);
  }
  switch (message) {
    case WM_CREATE:
      return onCreate(window);
    case WM_DESTROY:
      exitProgram();
      return 0;
    case WM_SIZE:
      onSize(window, LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_SETFOCUS:
      onSetFocus(window);
      return 0;
    case WM_KILLFOCUS:
      onKillFocus(window);
      return 0;
    case WM_PAINT:
      if (!onPaint(window)) return DefWindowProcA(window, message, wParam, lParam);
      return 0;
    case WM_CHAR:
      // Bit 30: the key was already down (auto-repeat); bit 31: a release. A character key
      // acts once per press.
      if ((lParam & 0xC0000000) == 0) handleKeyByte(window, static_cast<uint8_t>(wParam), TYPED);
      return 0;
    case WM_KEYDOWN:
      handleKeyDown(static_cast<uint32_t>(wParam));
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_KEYUP:
      handleAltRelease(window, static_cast<uint32_t>(wParam));
      return 0;
    case WM_SYSKEYUP:
      // Alt+X ends the program inside this call; nothing here touches the WorkArea after it.
      handleAltKey(static_cast<uint32_t>(wParam));
      return 0;
    case WM_COMMAND:
      return handleMenuCommand(window, wParam, lParam);
    case WM_SYSCOMMAND:
      // Alt, Alt with a letter and F10 must not open the menu bar: the Alt key belongs to the
      // Alt commands and Alt codes. The menu is used with the mouse.
      if (wParam == SC_KEYMENU) return 0;
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_HSCROLL:
      onHScroll(window, LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_VSCROLL:
      onVScroll(window, LOWORD(wParam), HIWORD(wParam));
      return 0;
    // The mouse in the screen area and the right-click menu (context_menu_win32.h).
    case WM_LBUTTONDOWN:
      onLeftButtonDown(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), wParam);
      return 0;
    case WM_MOUSEMOVE:
      onMouseMove(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_LBUTTONUP:
      onLeftButtonUp(window);
      return 0;
    case WM_CAPTURECHANGED:
      onCaptureChanged(window);
      return 0;
    case WM_CONTEXTMENU:
      onContextMenu(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_TIMER:
      if (wParam == kExtrasTimer) {
        onExtrasTimer(window);
        return 0;
      }
      if (wParam == kReconnectTimer) {
        onReconnectTimer();
        return 0;
      }
      return DefWindowProcA(window, message, wParam, lParam);
    // The reader's device has gone (serial/reconnect_win32.h).
    case kPortLostMessage:
      onPortLost(wParam);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
