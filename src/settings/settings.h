// Terminal settings, run-time state, prepared strings, value tables and the title line.
//
// Index
//   TerminalSettings   what the configuration file keeps (one instance: settings)
//   TerminalState      run-time flags and counters (one instance: state)
//   indexOfName        position of a name in a dash-terminated name list
//   nameAtIndex        entry of a name list into the scratch line
//   indexOfValue       position of a value in a numeric table (8-bit and 32-bit forms)
//   cleanLine          remove TAB, LF, CR and space in place
//   hexDigitValue      value of one hexadecimal digit
//   applyDefaultSettings  the defaults every load starts from
//   updateTitle        compose the title line and hand it to the window
//
// Threads: the window thread writes the settings and the prepared strings. The reader thread
// reads crlfExecute and stopOnError as plain values and adds to the counters; the counters are
// atomics so that an add on one thread is never lost to an add or a reset on the other. The
// flags of TerminalState are atomics too: both threads read them while the other may write
// them (the screen decides under its own lock whether a received chunk is shown, see
// screen/grid.h).
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint8_t kNotFound = 255;
constexpr int kPortCount = 16;
constexpr int kRateCount = 14;
constexpr int kDataBitsCount = 4;
constexpr int kStringCapacity = 112;
constexpr int kStringSlots = 9;
constexpr int kScratchCapacity = 257;  // 256 characters and a NUL

// ScreenMode values (held in state.screenMode).
enum ScreenMode : uint8_t {
  HEX = 0,
  ASCII = 1,
  SYMBOL = 2,
  PRINTER = 3,
  STRINGS_EDITOR = 6,
  RESPONSES_EDITOR = 7,
};

enum TitleForm : int {
  TITLE_SUMMARY = 0,
  TITLE_COMPOSED = 1,
  TITLE_FROZEN = 2,
};

struct TerminalSettings {
  uint8_t portIndex;       // 0..15, COM1..COM16
  uint8_t baudIndex;       // 0..13, position in rateTable of the rate last chosen from it
  uint32_t baudRate;       // the rate the port is opened with and the title shows
  uint8_t dataBitsIndex;   // 0..3: 8, 7, 6, 5 data bits
  uint8_t parityIndex;     // 0..4: NONE, ODD, EVEN, MARK, SPACE (also the Win32 parity code)
  uint8_t stopBitsIndex;   // 0 one stop bit, 1 two
  int dtrOn;
  int rtsOn;
  uint8_t displayMode;     // 0..3, the display mode the screen returns to
  int crlfExecute;         // received CR and LF move the cursor
  int stopOnError;         // a line error stops with a message instead of being counted
  int releaseWhenMinimized;
};

struct TerminalState {
  std::atomic<uint8_t> screenMode;
  std::atomic<int> frozen;
  std::atomic<uint8_t> recordingKind;   // 0 not recording; 1 TXT, 2 HEX, 3 all files
  std::atomic<int> ready;
  std::atomic<uint32_t> receivedCount;
  std::atomic<uint32_t> transmittedCount;
  // Line errors; before the port first opens it holds the start-up stage code 1, 2 or 3.
  std::atomic<uint32_t> errorCount;
};

extern TerminalSettings settings;
extern TerminalState state;

// "       T A L V O   V2.11": 24 characters.
extern const char programTitle[];

// Name lists: every name is followed by a dash.
extern const char portNames[];
extern const char parityNames[];
extern const char displayModeNames[];
extern const uint32_t rateTable[kRateCount];
extern const uint8_t dataBitsTable[kDataBitsCount];

// Position (from 0) of the first entry of `list` equal to `name`, whole text and case-sensitive;
// kNotFound when none is. "COM1" is at 0 and "COM10" at 9 of portNames.
uint8_t indexOfName(const char* list, const char* name);

// Places entry `index` of `list` in the scratch line, NUL-terminated, and returns true; when the
// list has no such entry the scratch line is left empty and the result is false.
bool nameAtIndex(const char* list, uint8_t index);

// First entry equal to `value`, or kNotFound. The 8-bit form compares the low 8 bits of value.
uint8_t indexOfValue(const uint8_t* table, int count, uint32_t value);
uint8_t indexOfValue(const uint32_t* table, int count, uint32_t value);

// Removes every TAB, LF, CR and space from a NUL-terminated text in place and returns the new
// length. Texts of any length are handled; the result saturates at 255.
uint8_t cleanLine(char* text);

// 0..9 for '0'..'9', 10..15 for 'A'..'F' and 'a'..'f', 255 for any other byte.
uint8_t hexDigitValue(uint8_t byte);

// The defaults of the configurable settings and the empty prepared strings (their bytes are kept,
// only the lengths go to 0). Leaves displayMode and baudRate to the caller's closing steps.
void applyDefaultSettings();

// Composes the title by `form` in the scratch line and sets it as the main window's text.
// TITLE_SUMMARY: the port settings (while a lost port is waited for, the lost-port title
// instead, serial/reconnect.h); TITLE_FROZEN: "COMMUNICATION FROZEN", and frozen = 1;
// any other value: the scratch line as the caller left it.
void updateTitle(int form);
