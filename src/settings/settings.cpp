/*
 * Holds the single set of terminal settings and run-time state, the tables that tie a stored index
 * to a name or number, and the window title text. Lookups turn a name or value into an index;
 * nameAtIndex goes the other way and leaves its result in the shared scratch line. The title is
 * built from those indices plus the separate baudRate. workArea must already point to a block
 * before a name is fetched, defaults are applied or a title is set, because all three go through
 * it.
 */
#include "settings/settings.h"

#include <cstdio>
#include <cstring>

#include "platform/seam.h"
#include "serial/reconnect.h"
#include "settings/work_area.h"

TerminalSettings settings;
TerminalState state;
WorkArea* workArea = nullptr;

const char programTitle[] = "       T A L V O   V2.11";
static_assert(sizeof(programTitle) == 25, "the program title is 24 characters");

// The final dash is needed: both list functions find the end of an entry by its dash, so a last
// name without one would never be found.
const char portNames[] =
    "COM1-COM2-COM3-COM4-COM5-COM6-COM7-COM8-COM9-COM10-COM11-COM12-COM13-COM14-COM15-COM16-";
const char parityNames[] = "NONE-ODD-EVEN-MARK-SPACE-";
const char displayModeNames[] = "HEX-ASCII-SYMBOL-PRINTER-";
// The default baudIndex of 7 means 9600 here, so a rate inserted before it would change the
// default.
const uint32_t rateTable[kRateCount] = {110,   150,   300,   600,   1200,  2400,  4800,
                                        9600,  14400, 19200, 28800, 38400, 57600, 115200};
const uint8_t dataBitsTable[kDataBitsCount] = {8, 7, 6, 5};

uint8_t indexOfName(const char* list, const char* name) {
  size_t nameLength = strlen(name);
  const char* entry = list;
  for (unsigned position = 0; position < kNotFound; ++position) {
    const char* dash = strchr(entry, '-');
    if (dash == nullptr) return kNotFound;
    size_t entryLength = static_cast<size_t>(dash - entry);
    // Comparing lengths first keeps a prefix from matching: a search for COM10 passes COM1 (4
    // characters against 5) and ends at position 9.
    if (entryLength == nameLength && memcmp(entry, name, nameLength) == 0) {
      return static_cast<uint8_t>(position);
    }
    entry = dash + 1;
  }
  return kNotFound;
}

bool nameAtIndex(const char* list, uint8_t index) {
  char* out = workArea->scratchLine;
  // Emptied first, so both failing returns leave an empty text. In parityNames, index 4 skips four
  // dashes and gives SPACE; index 5 skips all five, stands on the NUL and fails at the search
  // after the loop.
  out[0] = '\0';
  const char* entry = list;
  for (unsigned skipped = 0; skipped < index; ++skipped) {
    const char* dash = strchr(entry, '-');
    if (dash == nullptr) return false;
    entry = dash + 1;
  }
  const char* dash = strchr(entry, '-');
  if (dash == nullptr) return false;
  size_t length = static_cast<size_t>(dash - entry);
  if (length >= static_cast<size_t>(kScratchCapacity)) length = kScratchCapacity - 1;
  memcpy(out, entry, length);
  out[length] = '\0';
  return true;
}

uint8_t indexOfValue(const uint8_t* table, int count, uint32_t value) {
  // Stopping below kNotFound keeps a real position from being mistaken for the not-found result.
  for (int i = 0; i < count && i < kNotFound; ++i) {
    if (table[i] == static_cast<uint8_t>(value)) return static_cast<uint8_t>(i);
  }
  return kNotFound;
}

uint8_t indexOfValue(const uint32_t* table, int count, uint32_t value) {
  for (int i = 0; i < count && i < kNotFound; ++i) {
    if (table[i] == value) return static_cast<uint8_t>(i);
  }
  return kNotFound;
}

uint8_t cleanLine(char* text) {
  size_t kept = 0;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    char c = text[i];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    // kept never runs ahead of i, so no unread character is overwritten.
    text[kept++] = c;
  }
  text[kept] = '\0';
  // A bare cast would wrap a length of 256 to 0, which would look like an empty line.
  return static_cast<uint8_t>(kept > 255 ? 255 : kept);
}

uint8_t hexDigitValue(uint8_t byte) {
  if (byte >= '0' && byte <= '9') return static_cast<uint8_t>(byte - '0');
  if (byte >= 'A' && byte <= 'F') return static_cast<uint8_t>(byte - 'A' + 10);
  if (byte >= 'a' && byte <= 'f') return static_cast<uint8_t>(byte - 'a' + 10);
  return 255;
}

void applyDefaultSettings() {
  settings.portIndex = 0;
  settings.baudIndex = 7;
  settings.dataBitsIndex = 0;
  settings.parityIndex = 0;
  settings.stopBitsIndex = 0;
  settings.dtrOn = 0;
  settings.rtsOn = 0;
  settings.crlfExecute = 1;
  settings.stopOnError = 0;
  settings.releaseWhenMinimized = 0;
  state.screenMode = HEX;
  StringGroup* groups[] = {&workArea->strings.f, &workArea->strings.r, &workArea->strings.a};
  for (StringGroup* group : groups) memset(group->lengths, 0, sizeof group->lengths);
}

static void composeSummary(char* out) {
  static const char* const parityMarks[] = {"N-", "O-", "E-", "M-", "S-"};
  static const char* const dataBitsMarks[] = {"8-", "7-", "6-", "5-"};
  // An index outside the table falls back to N- instead of reading past the array; the data bits
  // do likewise with 8-.
  const char* parity = settings.parityIndex <= 4 ? parityMarks[settings.parityIndex] : "N-";
  const char* dataBits =
      settings.dataBitsIndex <= 3 ? dataBitsMarks[settings.dataBitsIndex] : "8-";
  snprintf(out, kScratchCapacity, "%s                COM%u  %lu-%s%s%s%s%s", programTitle,
           static_cast<unsigned>(settings.portIndex) + 1,
           static_cast<unsigned long>(settings.baudRate), parity, dataBits,
           settings.stopBitsIndex == 0 ? "1        " : "2        ",
           settings.dtrOn == 1 ? "DTR = ON, RTS = " : "DTR = OFF, RTS = ",
           settings.rtsOn == 1 ? "ON" : "OFF");
}

void updateTitle(int form) {
  // The summary and frozen titles are composed in a buffer of their own, not in the scratch
  // line: a recording that fills up stops on the reader thread and sets the summary from
  // there, while the window thread may be using the scratch line (a save writing its names).
  char own[kScratchCapacity];
  const char* line = workArea->scratchLine;
  // The summary form leaves state.frozen as it is, so a caller that unfreezes clears the flag
  // itself.
  if (form == TITLE_SUMMARY) {
    // While a lost port is waited for, its title stands for the summary (serial/reconnect.h).
    if (reconnectWaiting()) {
      lostPortTitleText(reconnectPortIndex(), own, sizeof own);
    } else {
      composeSummary(own);
    }
    line = own;
  } else if (form == TITLE_FROZEN) {
    snprintf(own, sizeof own, "%s                COMMUNICATION FROZEN", programTitle);
    state.frozen = 1;
    line = own;
  }
  platformSetWindowText(platformMainWindow(), line);
}
