// The keyboard: typed characters, function keys, arrow keys, Alt commands and Alt code entry.
//
// Index
//   KeyByteOrigin       TYPED (a character message) or ALT_CODE (composed with Alt held)
//   altCode, altKeyUsed the Alt code being composed; whether the last Alt key was a command
//   handleKeyByte       a typed or composed byte: unfreeze, edit, Esc, or transmit and echo
//   handleKeyDown       arrows, F1..F9, and Home, End, Delete in the editors
//   handleArrowKey      rate stepping in a display mode, cursor moves in an editor
//   sendFunctionString  transmit and echo one F string
//   handleAltKey        a key released while Alt is held: commands and Alt code digits
//   handleAltRelease    every key release: sends the Alt code when Alt itself goes up
//
// The window procedure hands the key messages here: WM_CHAR (first presses only) to
// handleKeyByte, WM_KEYDOWN to handleKeyDown, WM_SYSKEYUP to handleAltKey, WM_KEYUP to
// handleAltRelease. What the keys need of the window (transmit, reopening the port, messages,
// ending the program) goes through serial/port.h and the seam.
//
// Threads: window thread only. transmit and putText are shared with the reader thread and
// serialise themselves.
#pragma once

#include <cstdint>

#include "platform/seam.h"

enum KeyByteOrigin : uint8_t {
  TYPED = 0,
  ALT_CODE = 1,
};

// Virtual-key codes, as the window messages carry them.
constexpr uint32_t kKeyAlt = 18;  // VK_MENU
constexpr uint32_t kKeySpace = 32;
constexpr uint32_t kKeyEnd = 35;
constexpr uint32_t kKeyHome = 36;
constexpr uint32_t kKeyLeft = 37;
constexpr uint32_t kKeyUp = 38;
constexpr uint32_t kKeyRight = 39;
constexpr uint32_t kKeyDown = 40;
constexpr uint32_t kKeyDelete = 46;
constexpr uint32_t kKeyNumpad0 = 96;
constexpr uint32_t kKeyNumpad9 = 105;
constexpr uint32_t kKeyF1 = 112;
constexpr uint32_t kKeyF9 = 120;

// The highest rate the arrow keys step to.
constexpr uint32_t kTopRate = 115200;

// The byte being composed by Alt code entry (modulo 256); 0 when the window is created and
// after each send.
extern uint8_t altCode;
// 1 when the last key released with Alt held was a command (Space, H, I, L, S, X): the next
// key release then only clears it, so the Alt release after a command sends nothing.
extern int altKeyUsed;

// A frozen display is unfrozen (summary title) and the byte dropped. In an editor the byte
// goes to editorKeyByte. Otherwise a typed Esc stops a running recording or else freezes the
// display; any other byte is transmitted and echoed in ATTR_SENT, a typed CR or LF (or a
// composed one with crlfExecute 1) then starting a new line.
void handleKeyByte(WindowRef window, uint8_t byte, KeyByteOrigin origin);

// Arrows in every mode; in an editor End and Home (as the typed bytes 0 and 13) and Delete;
// in a display mode F1..F9. Every other key does nothing. Does not look at frozen.
void handleKeyDown(uint32_t key);

// In an editor: editorArrowKey. In a display mode LEFT and RIGHT step the rate through
// 115200 / k, UP and DOWN through the rate table from baudIndex; every set rate reopens the
// port. The rate stays within 1..115200: RIGHT above 57600 gives 115200, RIGHT at 115200 and
// LEFT at 1 change nothing and do not reopen.
void handleArrowKey(uint32_t key);

// Transmits F1..F9's string (whole, in one call) and echoes it in ATTR_SENT without line
// breaks. Nothing in an editor or for an empty string.
void sendFunctionString(WindowRef window, uint32_t key);

// Keypad digits compose altCode in decimal, digit-row keys and A..F in hexadecimal; Space, H,
// L, S and X are commands (clear; HEX toggle; load; save; end the program) and I does
// nothing. A failed load shows "ILLEGAL CONFIGURATION FILE" and keeps the port as it is; a
// save that cannot write its file shows "CANNOT WRITE CONFIGURATION FILE". After X the
// WorkArea is gone: nothing may touch it once this returns.
void handleAltKey(uint32_t key);

// WM_KEYUP: when altKeyUsed is 1 it is cleared and nothing else happens; otherwise the
// release of Alt hands altCode to handleKeyByte as ALT_CODE and clears altCode.
void handleAltRelease(WindowRef window, uint32_t key);
