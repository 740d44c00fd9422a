// The settings commands of the menu bar, for both front ends (app/menu_commands.h).
#include "app/menu_commands.h"

#include "app/resource.h"
#include "screen/grid.h"
#include "serial/port.h"
#include "settings/settings.h"
#include "strings/editors.h"

// In the group branches selectedPosition moves the check mark first, the position it returns
// becomes the setting, and only then does the port reopen or the screen clear, so that step finds
// the new value in settings.
int handleSettingsCommand(uint16_t number, WindowRef window) {
  int position = -1;
  if (number >= CMD_PORT_FIRST && number <= CMD_PORT_LAST) {
    position = selectedPosition(number);
    if (position >= 0) {
      settings.portIndex = static_cast<uint8_t>(position);
      reopenPort();
    }
  } else if (number >= CMD_BAUD_FIRST && number <= CMD_BAUD_LAST) {
    position = selectedPosition(number);
    if (position >= 0 && position < kRateCount) {
      // The index and the rate must change together: choosing 9600, position 7 of the BAUD popup,
      // stores index 7 and the rate held in rateTable[7].
      settings.baudIndex = static_cast<uint8_t>(position);
      settings.baudRate = rateTable[settings.baudIndex];
      reopenPort();
    }
  } else if (number >= CMD_DATA_BITS_FIRST && number <= CMD_DATA_BITS_LAST) {
    position = selectedPosition(number);
    if (position >= 0 && position < kDataBitsCount) {
      settings.dataBitsIndex = static_cast<uint8_t>(position);
      reopenPort();
    }
  } else if (number >= CMD_PARITY_FIRST && number <= CMD_PARITY_LAST) {
    position = selectedPosition(number);
    if (position >= DATA_PARITY_POSITION && position <= DATA_PARITY_POSITION + 4) {
      // Positions count from the top of the whole DATA popup, so the group's start is subtracted:
      // EVEN PARITY at 7, with NO PARITY at 5, gives index 2.
      settings.parityIndex = static_cast<uint8_t>(position - DATA_PARITY_POSITION);
      reopenPort();
    }
  } else if (number >= CMD_STOP_BITS_FIRST && number <= CMD_STOP_BITS_LAST) {
    position = selectedPosition(number);
    if (position >= DATA_STOP_BITS_POSITION && position <= DATA_STOP_BITS_POSITION + 1) {
      settings.stopBitsIndex = static_cast<uint8_t>(position - DATA_STOP_BITS_POSITION);
      reopenPort();
    }
  } else if (number == CMD_DTR || number == CMD_RTS) {
    // A modem line changes without reopening the port.
    toggleModemLine(number);
    applyModemLines();
    updateTitle(TITLE_SUMMARY);
  } else if (number >= CMD_DISPLAY_FIRST && number <= CMD_DISPLAY_LAST) {
    position = selectedPosition(number);
    if (position >= 0 && position <= PRINTER) {
      // The position is the mode itself, so the popup's order must match the mode numbers.
      // Choosing the current mode again still clears the screen.
      settings.displayMode = static_cast<uint8_t>(position);
      clearScreen();
    }
  } else if (number == CMD_STRINGS) {
    openStringsEditor(window);
  } else if (number == CMD_RESPONSES) {
    openResponsesEditor(window);
  } else {
    return 0;
  }
  return 1;
}
