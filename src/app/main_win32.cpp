// The program's entry point: the WorkArea, the window class, the main window and the message
// loop.
#include <windows.h>

#include <cstdlib>

#include "app/platform_win32.h"
#include "app/window_win32.h"
#include "settings/settings.h"
#include "settings/work_area.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR, int showCommand) {
  // One block for the program's large buffers, not cleared: each module initialises what it
  // owns before using it.
  workArea = static_cast<WorkArea*>(malloc(sizeof(WorkArea)));
  if (workArea == nullptr) {
    MessageBoxA(nullptr, "NOT ENOUGH MEMORY", programTitle, MB_OK);
    return 0;
  }
  appInstance = instance;
  if (previousInstance == nullptr && registerWindowClass() == 0) return 0;
  mainWindow = createMainWindow(showCommand);
  if (mainWindow == nullptr) return 0;

  MSG message = {};
  // GetMessageA gives 0 for the quit message and -1 on a failure; both end the loop.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  free(workArea);
  workArea = nullptr;
  return LOWORD(message.wParam);
}
