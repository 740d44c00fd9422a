// The menu bar as a table, and the state of its items (check marks and grays) as plain data.
//
// Index
//   MenuEntry, MenuPopup  one item (a command number and its text, or a separator) and one
//                         entry of the bar (a popup of items, or a command of its own)
//   kMenuBar              the bar: FILES, PORT, BAUD, DATA, CONTROL, DISPLAY, STATUS, STRINGS,
//                         RESPONSES, HELP, with the command numbers of app/resource.h
//   menuState             MENU_CHECKED / MENU_GRAYED of every item, by bar and popup position
//   menuSelect            check one item and clear the rest of its group (separators bound it)
//   menuCheck, menuGray   set one item's mark or gray
//   menuFind              bar position x 256 + popup position of a command number
//
// The Win32 program draws its menu from the resource script (app/talvo.rc) and keeps the marks
// in the system's menu; the native program builds its menu bar from this table and keeps the
// marks here. A unit test reads talvo.rc and checks that both have the same titles, items,
// numbers and separators, so the two programs show one menu.
//
// Threads: window thread only.
#pragma once

#include <cstdint>

constexpr uint8_t MENU_CHECKED = 1;
constexpr uint8_t MENU_GRAYED = 2;
constexpr int kMenuMaxItems = 16;

// id 0: a separator.
struct MenuEntry {
  uint16_t id;
  const char* text;
};

// items null: an item of the bar itself, with command number `command`.
struct MenuPopup {
  const char* title;
  uint16_t command;
  const MenuEntry* items;
  int count;
};

constexpr int kMenuBarCount = 10;
extern const MenuPopup kMenuBar[kMenuBarCount];

// [bar position][popup position]; all 0 when the program starts.
extern uint8_t menuState[kMenuBarCount][kMenuMaxItems];

// As the Win32 program's selectMenuItem: checks the item with command number `number` that is
// not grayed and clears the check marks of the items of its group that are not grayed (the
// group runs to the separators around it). Returns bar position x 256 + popup position, or
// 0xFFFF when no item has the number or it is grayed (then nothing changes).
uint16_t menuSelect(uint16_t number);

// Sets or clears one item's check mark / gray. Positions outside the table: nothing.
void menuCheck(int bar, int position, bool on);
void menuGray(int bar, int position, bool on);

// Bar position x 256 + popup position of the first item with `number`, 0xFFFF when none. An
// item of the bar itself gives bar position x 256 + 255.
uint16_t menuFind(uint16_t number);
