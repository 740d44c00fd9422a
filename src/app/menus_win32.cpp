// The settings menus: check marks moved within their group, the modem lines, and the dispatch
// of every menu command (the FILES, STATUS and HELP commands are carried out in
// dialogs_win32.cpp).
#include <cstddef>
#include <cstdint>

#include "app/dialogs_win32.h"
#include "app/menu_commands.h"
#include "app/platform_win32.h"
#include "app/resource.h"
#include "app/startup_win32.h"
#include "screen/grid.h"
#include "strings/editors.h"
#include "serial/port.h"
#include "serial/port_win32.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

// Clears the check marks from `position` on in steps of `step` (-1 upwards, +1 downwards) up to
// a separator or the end of the popup; grayed and disabled items are passed over.
void clearGroup(HMENU popup, int position, int step, int count) {
  MENUITEMINFOA item;
  for (int q = position; q >= 0 && q < count; q += step) {
    if (!readMenuItem(popup, static_cast<unsigned>(q), &item)) continue;
    if (item.fType & MFT_SEPARATOR) break;
    if (grayedOrDisabled(item)) continue;
    item.fState = 0;
    SetMenuItemInfoA(popup, static_cast<unsigned>(q), TRUE, &item);
  }
}

}  // namespace

// The popup position of the newly selected item, or -1 when selectMenuItem refused.
int selectedPosition(uint16_t number) {
  uint16_t found = selectMenuItem(number);
  if (found == kNoMenuItem) return -1;
  return found & 0xFF;
}

MENUITEMINFOA* prepareMenuItemQuery(MENUITEMINFOA* item) {
  // The record without its final item-bitmap field (hbmpItem): 44 bytes in a 32-bit build, 72
  // in a 64-bit one. The platform accepts exactly this size or the whole record.
  item->cbSize = offsetof(MENUITEMINFOA, hbmpItem);
  item->fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_TYPE | MIIM_DATA;
  item->fType = 0;
  item->fState = 0;
  item->wID = 0;
  item->hSubMenu = nullptr;
  item->hbmpChecked = nullptr;
  item->hbmpUnchecked = nullptr;
  item->dwItemData = 0;
  item->dwTypeData = workArea->scratchLine;
  item->cch = kScratchCapacity - 1;
  item->hbmpItem = nullptr;
  return item;
}

bool readMenuItem(HMENU menu, unsigned position, MENUITEMINFOA* item) {
  prepareMenuItemQuery(item);
  return GetMenuItemInfoA(menu, position, TRUE, item) == 1;
}

uint16_t selectMenuItem(uint16_t number) {
  int barCount = GetMenuItemCount(mainMenu);
  MENUITEMINFOA bar;
  MENUITEMINFOA item;
  for (int p = barCount - 1; p >= 0; --p) {
    if (!readMenuItem(mainMenu, static_cast<unsigned>(p), &bar)) continue;
    if (bar.hSubMenu == nullptr) continue;
    HMENU popup = bar.hSubMenu;
    int count = GetMenuItemCount(popup);
    for (int q = count - 1; q >= 0; --q) {
      if (!readMenuItem(popup, static_cast<unsigned>(q), &item)) continue;
      if (item.wID != number) continue;
      if (grayedOrDisabled(item)) return kNoMenuItem;
      item.fState = MFS_CHECKED;
      SetMenuItemInfoA(popup, static_cast<unsigned>(q), TRUE, &item);
      clearGroup(popup, q - 1, -1, count);
      clearGroup(popup, q + 1, +1, count);
      return static_cast<uint16_t>(p * 256 + q);
    }
  }
  return kNoMenuItem;
}

int toggleModemLine(uint16_t number) {
  if (number != CMD_DTR && number != CMD_RTS) return 0;
  unsigned position = number == CMD_DTR ? 0 : 1;
  MENUITEMINFOA bar;
  MENUITEMINFOA item;
  if (!readMenuItem(mainMenu, MENU_CONTROL, &bar)) return 0;
  if (!readMenuItem(bar.hSubMenu, position, &item)) return 0;
  int on = item.fState == MFS_CHECKED ? 0 : 1;
  item.fState = on ? MFS_CHECKED : 0;
  SetMenuItemInfoA(bar.hSubMenu, position, TRUE, &item);
  if (number == CMD_DTR) {
    settings.dtrOn = on;
  } else {
    settings.rtsOn = on;
  }
  if (portIsOpen()) {
    DWORD function = number == CMD_DTR ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    EscapeCommFunction(portLink.portHandle, function);
  }
  return 1;
}

LRESULT handleMenuCommand(HWND window, WPARAM wParam, LPARAM lParam) {
  uint16_t number = LOWORD(wParam);
  // A refusal of selectMenuItem cannot come from a menu choice; the setting then stays as it
  // is and the port is not reopened.
  if (!handleSettingsCommand(number, window)) {
    handleShellCommand(window, number);
  }
  return DefWindowProcA(window, WM_COMMAND, wParam, lParam);
}
