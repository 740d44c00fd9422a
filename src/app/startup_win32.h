// Start-up and the settings menus: configuration, port choice, check marks, title and the first
// opening of the port; the PORT, BAUD, DATA, CONTROL and DISPLAY commands.
//
// Index
//   startup               configuration, probe, port choice, check marks, title, openPort
//   showStartupFailure    the stage's message, then exitProgram
//   handleMenuCommand     WM_COMMAND: the settings commands, then DefWindowProcA
//   selectMenuItem        check one item, clear the rest of its group (bounded by separators)
//   toggleModemLine       DTR / RTS check mark and line follow the check mark
//   prepareMenuItemQuery  the MENUITEMINFOA every menu read fills
//
// The check marks are the program's display of the settings: placed by startup, moved by the
// menu commands and placed again after a load through the configuration dialog
// (platformShowSettingsInMenus, defined here). Every menu read goes through
// prepareMenuItemQuery and copies the item's text into the scratch line (the caller uses it at
// once).
//
// Window thread only.
#pragma once

#include <windows.h>

#include <cstdint>

// Stage codes left in errorCount when startup fails.
constexpr uint32_t kStageNoFreePort = 1;       // "NO FREE COMM PORT"
constexpr uint32_t kStageConfiguration = 2;    // "WINDOWS CONFIGURATION PROBLEM"
constexpr uint32_t kStageIllegalPort = 3;      // "ILLEGAL COMM PORT"

// 0xFFFF from selectMenuItem: no enabled item has the number.
constexpr uint16_t kNoMenuItem = 0xFFFF;

// Turns the new window into a working terminal. 1 when the port is open; 0 when a step failed,
// with the stage in errorCount (nothing done before is undone).
int startup(HWND window);

// Stage 1, 2 or 3: its message with showMessage, then exitProgram. Any other value: nothing.
void showStartupFailure(uint32_t stage);

// WM_COMMAND. Carries out the settings commands (40001..40043, 40045..40048) and hands the
// FILES, STATUS and HELP commands to handleShellCommand; every command, and every number not
// handled, then goes to DefWindowProcA, whose result is returned.
LRESULT handleMenuCommand(HWND window, WPARAM wParam, LPARAM lParam);

// Checks the enabled item with command number `number` and clears the check marks of the other
// enabled items of its group. Returns menu-bar position x 256 + popup position, or kNoMenuItem
// when no item has the number or that item is grayed or disabled (then nothing changes).
uint16_t selectMenuItem(uint16_t number);

// CMD_DTR or CMD_RTS: flips the item's check mark, sets dtrOn / rtsOn to the new mark and drives
// the line when a port is open. 1 done; 0 for another number or when the items cannot be read.
int toggleModemLine(uint16_t number);

// Fills `item` for a read: size without the item-bitmap field, mask 0x3F, type 0, no submenu,
// data 0, text buffer the scratch line with room for 256 characters. Returns `item`.
MENUITEMINFOA* prepareMenuItemQuery(MENUITEMINFOA* item);

// Reads item `position` of `menu` by position into `item` (prepared by prepareMenuItemQuery);
// a read counts as successful only when the call returns 1.
bool readMenuItem(HMENU menu, unsigned position, MENUITEMINFOA* item);

// Whether the item's state has the grayed or disabled bits.
inline bool grayedOrDisabled(const MENUITEMINFOA& item) { return (item.fState & MFS_GRAYED) != 0; }
