// The settings commands of the menu bar, decided once for both front ends.
//
// Index
//   handleSettingsCommand  PORT, BAUD, DATA, CONTROL, DISPLAY, STRINGS and RESPONSES: the
//                          setting changed and the port reopened (or the editor opened)
//
// Defined by each front end (the menu's check marks live in the system's menu on Win32 and in
// menu_table's state on GTK):
//   selectedPosition       check the item of `number`, clear its group; its popup position,
//                          or -1 when the item is grayed (nothing changes then)
//   toggleModemLine        flip the DTR or RTS check mark and settings.dtrOn / rtsOn with it;
//                          1 done, 0 not a modem-line command
//
// Threads: window thread only.
#pragma once

#include <cstdint>

#include "platform/seam.h"

// 1 when `number` is one of the settings commands (acted on, or refused by a grayed item: the
// setting then stays as it is and the port is not reopened), 0 when it is a command of the
// shell's own (FILES, STATUS, HELP), which the caller handles.
int handleSettingsCommand(uint16_t number, WindowRef window);

int selectedPosition(uint16_t number);
int toggleModemLine(uint16_t number);
