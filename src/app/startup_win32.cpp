// Start-up: configuration, port probe and choice, check marks, title and the first opening.
#include <cstdint>

#include "app/platform_win32.h"
#include "app/resource.h"
#include "platform/seam.h"
#include "app/startup_win32.h"
#include "app/window_win32.h"
#include "serial/port.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

// Scans PORT items from `first` to 15; the position of the first that reads and is enabled,
// or -1.
int firstEnabledPort(HMENU portMenu, unsigned first) {
  MENUITEMINFOA item;
  for (unsigned position = first; position < static_cast<unsigned>(kPortCount); ++position) {
    if (readMenuItem(portMenu, position, &item) && !grayedOrDisabled(item)) {
      return static_cast<int>(position);
    }
  }
  return -1;
}

// Checks item `position` of the popup at menu-bar position `popup`; false when either read
// fails.
bool checkItem(unsigned popup, unsigned position) {
  MENUITEMINFOA bar;
  MENUITEMINFOA item;
  if (!readMenuItem(mainMenu, popup, &bar)) return false;
  if (!readMenuItem(bar.hSubMenu, position, &item)) return false;
  item.fState = MFS_CHECKED;
  SetMenuItemInfoA(bar.hSubMenu, position, TRUE, &item);
  return true;
}

}  // namespace

int startup(HWND) {
  // An empty configPath makes the load take the path from the pointer file or its default.
  workArea->configPath[0] = '\0';
  // The defaults first: a missing or unacceptable file changes nothing, and leaves them.
  applyDefaultConfiguration();
  loadConfiguration();
  state.recordingKind = 0;
  state.frozen = 0;

  state.errorCount = kStageNoFreePort;
  if (enumeratePorts() == 0) return 0;

  state.errorCount = kStageConfiguration;
  int count = GetMenuItemCount(mainMenu);
  if (count < 0 || count >= 256) return 0;
  MENUITEMINFOA portBar;
  if (!readMenuItem(mainMenu, MENU_PORT, &portBar)) return 0;

  // From the configured port up to COM16; when none of those is free (or the index is out of
  // range), once more from COM1.
  HMENU portMenu = portBar.hSubMenu;
  int chosen = -1;
  if (settings.portIndex < kPortCount) chosen = firstEnabledPort(portMenu, settings.portIndex);
  if (chosen < 0) {
    settings.portIndex = 0;
    chosen = firstEnabledPort(portMenu, 0);
  }
  state.errorCount = kStageIllegalPort;
  if (chosen < 0) return 0;
  settings.portIndex = static_cast<uint8_t>(chosen);
  MENUITEMINFOA portItem;
  if (readMenuItem(portMenu, settings.portIndex, &portItem)) {
    portItem.fState = MFS_CHECKED;
    SetMenuItemInfoA(portMenu, settings.portIndex, TRUE, &portItem);
  }

  state.errorCount = kStageConfiguration;
  if (!checkItem(MENU_BAUD, settings.baudIndex)) return 0;
  if (!checkItem(MENU_DATA, settings.dataBitsIndex)) return 0;
  if (!checkItem(MENU_DATA, settings.parityIndex + DATA_PARITY_POSITION)) return 0;
  if (!checkItem(MENU_DATA, settings.stopBitsIndex + DATA_STOP_BITS_POSITION)) return 0;
  MENUITEMINFOA controlBar;
  if (!readMenuItem(mainMenu, MENU_CONTROL, &controlBar)) return 0;
  if (settings.dtrOn == 1 && !checkItem(MENU_CONTROL, 0)) return 0;
  if (settings.rtsOn == 1 && !checkItem(MENU_CONTROL, 1)) return 0;
  if (!checkItem(MENU_DISPLAY, state.screenMode)) return 0;

  updateTitle(TITLE_SUMMARY);
  return openPort(settings.portIndex);
}

void platformShowSettingsInMenus() {
  selectMenuItem(static_cast<uint16_t>(CMD_PORT_FIRST + settings.portIndex));
  selectMenuItem(static_cast<uint16_t>(CMD_BAUD_FIRST + settings.baudIndex));
  selectMenuItem(static_cast<uint16_t>(CMD_DATA_BITS_FIRST + settings.dataBitsIndex));
  selectMenuItem(static_cast<uint16_t>(CMD_PARITY_FIRST + settings.parityIndex));
  selectMenuItem(static_cast<uint16_t>(CMD_STOP_BITS_FIRST + settings.stopBitsIndex));
  if (settings.displayMode <= PRINTER) {
    selectMenuItem(static_cast<uint16_t>(CMD_DISPLAY_FIRST + settings.displayMode));
  }
  MENUITEMINFOA controlBar;
  MENUITEMINFOA item;
  if (!readMenuItem(mainMenu, MENU_CONTROL, &controlBar)) return;
  const int lines[] = {settings.dtrOn, settings.rtsOn};
  for (unsigned position = 0; position < 2; ++position) {
    if (!readMenuItem(controlBar.hSubMenu, position, &item)) continue;
    item.fState = lines[position] == 1 ? MFS_CHECKED : 0;
    SetMenuItemInfoA(controlBar.hSubMenu, position, TRUE, &item);
  }
}

void showStartupFailure(uint32_t stage) {
  const char* text = nullptr;
  switch (stage) {
    case kStageNoFreePort: text = "NO FREE COMM PORT"; break;
    case kStageConfiguration: text = "WINDOWS CONFIGURATION PROBLEM"; break;
    case kStageIllegalPort: text = "ILLEGAL COMM PORT"; break;
    default: return;
  }
  showMessage(text);
  exitProgram();
}
