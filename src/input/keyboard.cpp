#include "input/keyboard.h"

#include "record/recorder.h"
#include "screen/grid.h"
#include "serial/port.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "settings/work_area.h"
#include "strings/editors.h"

uint8_t altCode = 0;
int altKeyUsed = 0;

namespace {

constexpr uint32_t kKeyH = 'H';
constexpr uint32_t kKeyI = 'I';
constexpr uint32_t kKeyL = 'L';
constexpr uint32_t kKeyS = 'S';
constexpr uint32_t kKeyX = 'X';
constexpr uint8_t kEsc = 27;
constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;
constexpr int kTopRateIndex = kRateCount - 1;

bool inEditor() {
  return state.screenMode == STRINGS_EDITOR || state.screenMode == RESPONSES_EDITOR;
}

// The next rate of LEFT (down) or RIGHT (up): the rates 115200 / k for whole k, one k further.
// 0 when there is none: LEFT at 1 (115200 / 115201 would be 0) and RIGHT at 115200 (k would
// become 0, a division by zero). Above 57600 (k = 1) RIGHT goes straight to 115200.
uint32_t steppedRate(uint32_t rate, bool up) {
  if (rate == 0) rate = 1;
  if (rate > kTopRate) rate = kTopRate;
  uint32_t k = kTopRate / rate;
  if (up) {
    if (rate >= kTopRate) return 0;
    return k <= 1 ? kTopRate : kTopRate / (k - 1);
  }
  if (rate <= 1) return 0;
  return kTopRate / (k + 1);
}

void clearToHexOrBack() {
  if (inEditor() || settings.displayMode == HEX) return;
  // In HEX the clear goes back to the display mode; otherwise it sets HEX in the same step, so
  // no received chunk is placed between the clear and the mode.
  clearScreenInMode(state.screenMode == HEX ? settings.displayMode : static_cast<uint8_t>(HEX));
}

}  // namespace

void handleKeyByte(WindowRef window, uint8_t byte, KeyByteOrigin origin) {
  if (state.frozen == 1) {
    state.frozen = 0;
    updateTitle(TITLE_SUMMARY);
    return;
  }
  if (inEditor()) {
    editorKeyByte(window, byte, origin);
    return;
  }
  if (origin == TYPED && byte == kEsc) {
    if (state.recordingKind != 0) {
      stopRecording();
    } else {
      updateTitle(TITLE_FROZEN);
    }
    return;
  }
  transmit(&byte, 1);
  putText(window, &byte, 1, ATTR_SENT, 0);
  if (byte == kCR || byte == kLF) {
    if (origin == TYPED || settings.crlfExecute == 1) newLine(window);
  }
}

void handleKeyDown(uint32_t key) {
  if (key >= kKeyLeft && key <= kKeyDown) {
    handleArrowKey(key);
    return;
  }
  WindowRef window = platformMainWindow();
  if (inEditor()) {
    if (key == kKeyEnd) {
      handleKeyByte(window, 0, TYPED);
    } else if (key == kKeyHome) {
      handleKeyByte(window, kCR, TYPED);
    } else if (key == kKeyDelete) {
      deleteAtCursor();
    }
    return;
  }
  if (key >= kKeyF1 && key <= kKeyF9) sendFunctionString(window, key);
}

void handleArrowKey(uint32_t key) {
  if (inEditor()) {
    editorArrowKey(key);
    return;
  }
  switch (key) {
    case kKeyLeft:
    case kKeyRight: {
      uint32_t rate = steppedRate(settings.baudRate, key == kKeyRight);
      if (rate == 0) return;
      settings.baudRate = rate;
      break;
    }
    case kKeyUp:
      if (settings.baudIndex >= kTopRateIndex) return;
      ++settings.baudIndex;
      settings.baudRate = rateTable[settings.baudIndex];
      break;
    case kKeyDown:
      if (settings.baudIndex == 0 || settings.baudIndex > kTopRateIndex + 1) return;
      --settings.baudIndex;
      settings.baudRate = rateTable[settings.baudIndex];
      break;
    default:
      return;
  }
  reopenPort();
}

void sendFunctionString(WindowRef window, uint32_t key) {
  if (inEditor() || key < kKeyF1 || key > kKeyF9) return;
  int slot = static_cast<int>(key - kKeyF1);
  const StringGroup& f = workArea->strings.f;
  uint16_t length = f.lengths[slot] > kStringCapacity ? kStringCapacity : f.lengths[slot];
  if (length == 0) return;
  transmit(f.slots[slot], length);
  putText(window, f.slots[slot], length, ATTR_SENT, 0);
}

void handleAltKey(uint32_t key) {
  if (key >= kKeyNumpad0 && key <= kKeyNumpad9) {
    altCode = static_cast<uint8_t>(altCode * 10 + (key - kKeyNumpad0));
    altKeyUsed = 0;
    return;
  }
  // A command leaves altCode as it is, so digits typed before it carry into the next Alt
  // code; only sending clears it.
  switch (key) {
    case kKeySpace:
      altKeyUsed = 1;
      clearScreen();
      return;
    case kKeyH:
      altKeyUsed = 1;
      clearToHexOrBack();
      return;
    case kKeyI:
      altKeyUsed = 1;
      return;
    case kKeyL:
      altKeyUsed = 1;
      // A failed load has changed nothing: the port keeps running as it was.
      if (loadConfiguration() != 1) {
        showMessage(kIllegalConfiguration);
        return;
      }
      reopenPort();
      return;
    case kKeyS:
      altKeyUsed = 1;
      // The save reports whether the file was written; a failure is not kept from the user.
      if (saveConfiguration() != 1) showMessage(kCannotWriteConfiguration);
      return;
    case kKeyX:
      altKeyUsed = 1;
      // Ends the program: the WorkArea is released before this returns.
      platformEndProgram();
      return;
    default:
      break;
  }
  uint8_t value = key <= 255 ? hexDigitValue(static_cast<uint8_t>(key)) : 255;
  if (value < 16) altCode = static_cast<uint8_t>(altCode * 16 + value);
  altKeyUsed = 0;
}

void handleAltRelease(WindowRef window, uint32_t key) {
  if (altKeyUsed == 1) {
    altKeyUsed = 0;
    return;
  }
  if (key != kKeyAlt) return;
  uint8_t code = altCode;
  altCode = 0;
  handleKeyByte(window, code, ALT_CODE);
}
