// The string editors: full-screen views on the grid in which the user edits the prepared
// strings in place, with a checksum line (byte sum, XOR, LRC) for the string under the cursor.
//
// Index
//   kEditorFirstColumn   column of a string's first byte (after its head "F1 = [")
//   kEditorMaxLength     the longest string the editors let the user build
//   kEditorLastColumn    the last column an editor line uses
//   openStringsEditor    STRINGS_EDITOR: F1..F9, cursor on F1
//   openResponsesEditor  RESPONSES_EDITOR: R1/A1..R9/A9, cursor on R1
//   editorKeyByte        a key byte in an editor: End, Backspace, Home/Enter, Esc, or stored
//   editorArrowKey       cursor moves within the current string and between the rows
//   deleteAtCursor       removes the byte under the cursor
//   showChecksumLine     redraws the checksum line of the current string
//   checksumsOf          BIN, XOR and LRC of a run of bytes
//
// Layout: the title on row 1 from column 12; string n (1..9) on row 1 + 2n (STRINGS; in
// RESPONSES Rn there and An on row 2 + 2n) as "F%u = [", its bytes, "]"; the checksum line on
// row 15 + screenMode from column 5, labels in ATTR_RECEIVED and values in ATTR_SENT. The
// cursor is the grid cursor; the current string is the one on its row, the position in it
// cursorColumn - 6. Everything is drawn with putText, ATTR_EDITOR, line control 0, so every
// byte takes one cell and shows its glyph.
//
// Strings longer than 104 bytes can only come from a configuration file (up to 112). Such a
// line is drawn up to column 110 and no further (its bracket and the bytes beyond column 110
// are not shown), so it never wraps onto the next string's row; the cursor stays within
// columns 6..110, appends are refused from 104 bytes on, and every access stays inside the
// string's 112-byte slot.
//
// Threads: window thread only. While an editor is shown the reader thread drops what it
// receives: the opening sets the editor's mode in the same step as it clears the screen
// (clearScreenInMode), and the screen refuses the reader's text in that mode, so nothing
// received reaches an editor once it has begun to open. The cursor moves go through setCursor,
// under the lock that keeps runs whole. A chunk the reader was already matching when the
// editor opened is kept apart from the edits by preparedStringsLock, which every change of a
// string holds.
#pragma once

#include <cstdint>

#include "platform/seam.h"
#include "input/keyboard.h"

constexpr uint16_t kEditorFirstColumn = 6;
constexpr uint8_t kEditorMaxLength = 104;
constexpr uint16_t kEditorLastColumn = kEditorFirstColumn + kEditorMaxLength;  // 110

struct Checksums {
  uint8_t bin;  // sum of the bytes modulo 256
  uint8_t xr;   // exclusive or of the bytes
  uint8_t lrc;  // (256 - bin) modulo 256
};

Checksums checksumsOf(const uint8_t* bytes, int count);

// Both open with clearScreen (counters 0, screenMode back to displayMode), then draw the
// editor and place the cursor and caret on the first string. A frozen display is unfrozen
// first (summary title): putText would draw nothing while frozen.
void openStringsEditor(WindowRef window);
void openResponsesEditor(WindowRef window);

// A byte with origin ALT_CODE is always stored. Typed: 0 (End) cursor to the end; 8
// Backspace; 10 and 13 (Enter, Home) cursor to the first byte; 27 leaves the editor
// (rebuildMatchStates, clearScreen); any other byte is stored. Storing overwrites the byte
// under the cursor, or appends on the closing bracket while the string is shorter than 104.
void editorKeyByte(WindowRef window, uint8_t byte, KeyByteOrigin origin);

// kKeyLeft, kKeyUp, kKeyRight, kKeyDown. A key at its bound changes and draws nothing.
void editorArrowKey(uint32_t key);

// Removes the byte under the cursor (nothing on the closing bracket) and redraws the rest of
// the line; the checksum line is drawn again in any case.
void deleteAtCursor();

// Draws the checksum line of the current string; the cursor is put back, the caret not moved.
void showChecksumLine(WindowRef window);
