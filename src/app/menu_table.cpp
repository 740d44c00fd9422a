/*
 * Keeps the menu bar as constant tables and the state bits of its items in a parallel array, both
 * indexed by bar and popup position. Lookups by command number yield one value with the bar
 * position in the high byte and the popup position in the low byte, while the setters take the two
 * positions directly. Nothing here touches a widget: a changed bit shows once the front end copies
 * the array to its menu.
 */
#include "app/menu_table.h"

#include "app/resource.h"

namespace {

const MenuEntry kFiles[] = {
    {CMD_RECORD, "Record to file"},
    {CMD_LOAD_CONFIGURATION, "Load Configuration"},
    {CMD_SAVE_CONFIGURATION, "Save Configuration"},
    {CMD_EXIT, "Exit"},
};
const MenuEntry kPort[] = {
    {40001, "COM1"},  {40002, "COM2"},  {40003, "COM3"},  {40004, "COM4"},
    {40005, "COM5"},  {40006, "COM6"},  {40007, "COM7"},  {40008, "COM8"},
    {40009, "COM9"},  {40010, "COM10"}, {40011, "COM11"}, {40012, "COM12"},
    {40013, "COM13"}, {40014, "COM14"}, {40015, "COM15"}, {40016, "COM16"},
};
const MenuEntry kBaud[] = {
    {40017, "110"},   {40018, "150"},   {40019, "300"},   {40020, "600"},   {40021, "1200"},
    {40022, "2400"},  {40023, "4800"},  {40024, "9600"},  {40025, "14400"}, {40026, "19200"},
    {40027, "28800"}, {40028, "38400"}, {40029, "57600"}, {40030, "115200"},
};
// The separators take positions 4 and 10, which leaves data bits at 0 to 3, parity at 5 to 9 and
// stop bits at 11 and 12 as separate groups.
const MenuEntry kData[] = {
    {40031, "8 DATA BITS"}, {40032, "7 DATA BITS"},  {40033, "6 DATA BITS"},
    {40034, "5 DATA BITS"}, {0, nullptr},            {40035, "NO PARITY"},
    {40036, "ODD PARITY"},  {40037, "EVEN PARITY"},  {40038, "PARITY MARK"},
    {40039, "PARITY SPACE"}, {0, nullptr},           {40040, "1 STOP BIT"},
    {40041, "2 STOP BITS"},
};
const MenuEntry kControl[] = {
    {CMD_DTR, "DTR"},
    {CMD_RTS, "RTS"},
};
const MenuEntry kDisplay[] = {
    {40045, "HEX"},
    {40046, "ASCII"},
    {40047, "SYMBOL"},
    {40048, "PRINTER"},
};
const MenuEntry kHelp[] = {
    {CMD_HELP, "TALVO help"},
    {CMD_ABOUT, "About"},
};

// Takes the array by reference, so the length comes from its type and a bare pointer does not
// compile.
template <int N>
constexpr int countOf(const MenuEntry (&)[N]) {
  return N;
}

// The bound is the popup's own count, so no table may hold more than kMenuMaxItems entries; kPort
// fills all 16.
bool inTable(int bar, int position) {
  return bar >= 0 && bar < kMenuBarCount && kMenuBar[bar].items != nullptr && position >= 0 &&
         position < kMenuBar[bar].count;
}

// Clears the marks from `position` on in steps of `step` up to a separator or the popup's end;
// grayed items are passed over.
void clearGroup(int bar, int position, int step) {
  const MenuPopup& popup = kMenuBar[bar];
  // A start of -1 or count, from an item at either end of its popup, runs no step.
  for (int q = position; q >= 0 && q < popup.count; q += step) {
    if (popup.items[q].id == 0) break;
    if (menuState[bar][q] & MENU_GRAYED) continue;
    menuState[bar][q] &= static_cast<uint8_t>(~MENU_CHECKED);
  }
}

}  // namespace

// The order here is also the first index of menuState, so moving an entry changes the values
// returned for its items.
const MenuPopup kMenuBar[kMenuBarCount] = {
    {"FILES", 0, kFiles, countOf(kFiles)},
    {"PORT", 0, kPort, countOf(kPort)},
    {"BAUD", 0, kBaud, countOf(kBaud)},
    {"DATA", 0, kData, countOf(kData)},
    {"CONTROL", 0, kControl, countOf(kControl)},
    {"DISPLAY", 0, kDisplay, countOf(kDisplay)},
    {"STATUS", CMD_STATUS, nullptr, 0},
    {"STRINGS", CMD_STRINGS, nullptr, 0},
    {"RESPONSES", CMD_RESPONSES, nullptr, 0},
    {"HELP", 0, kHelp, countOf(kHelp)},
};

uint8_t menuState[kMenuBarCount][kMenuMaxItems];

uint16_t menuSelect(uint16_t number) {
  // Last popup and last item first, as the Win32 program searches.
  for (int p = kMenuBarCount - 1; p >= 0; --p) {
    const MenuPopup& popup = kMenuBar[p];
    if (popup.items == nullptr) continue;
    for (int q = popup.count - 1; q >= 0; --q) {
      // Separators have id 0, so a search for 0 must not match one.
      if (popup.items[q].id != number || number == 0) continue;
      if (menuState[p][q] & MENU_GRAYED) return 0xFFFF;
      menuState[p][q] |= MENU_CHECKED;
      // EVEN PARITY, at bar 3 and position 7, clears 6 and 5 up to the separator at 4, then 8 and
      // 9 up to the one at 10, and returns 775.
      clearGroup(p, q - 1, -1);
      clearGroup(p, q + 1, +1);
      return static_cast<uint16_t>(p * 256 + q);
    }
  }
  return 0xFFFF;
}

// Leaves the rest of the group alone and, unlike menuSelect, also marks a grayed item.
void menuCheck(int bar, int position, bool on) {
  if (!inTable(bar, position)) return;
  if (on) {
    menuState[bar][position] |= MENU_CHECKED;
  } else {
    menuState[bar][position] &= static_cast<uint8_t>(~MENU_CHECKED);
  }
}

void menuGray(int bar, int position, bool on) {
  if (!inTable(bar, position)) return;
  if (on) {
    menuState[bar][position] |= MENU_GRAYED;
  } else {
    menuState[bar][position] &= static_cast<uint8_t>(~MENU_GRAYED);
  }
}

uint16_t menuFind(uint16_t number) {
  for (int p = 0; p < kMenuBarCount; ++p) {
    const MenuPopup& popup = kMenuBar[p];
    if (popup.items == nullptr) {
      // STATUS, at bar position 6, gives 1791; 255 cannot be a popup position, as those stay below
      // 16.
      if (popup.command == number) return static_cast<uint16_t>(p * 256 + 255);
      continue;
    }
    for (int q = 0; q < popup.count; ++q) {
      if (popup.items[q].id == number && number != 0) return static_cast<uint16_t>(p * 256 + q);
    }
  }
  return 0xFFFF;
}
