#include "strings/editors.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "screen/grid.h"
#include "settings/settings.h"
#include "settings/work_area.h"
#include "strings/responses.h"

namespace {

const char kStringsTitle[] = "STRINGS TO BE TRANSMITTED BY THE Fn KEYS";
const char kResponsesTitle[] = "ANSWER STRINGS An TO THE RECEIVED STRINGS Rn";
constexpr uint16_t kTitleRow = 1;
constexpr uint16_t kTitleColumn = 12;
constexpr uint16_t kFirstStringRow = 3;
constexpr uint16_t kLastStringsRow = 19;
constexpr uint16_t kLastResponsesRow = 20;
constexpr uint16_t kChecksumColumn = 5;
// Bytes a line shows: columns 6..110.
constexpr int kVisibleBytes = kEditorLastColumn - kEditorFirstColumn + 1;

const uint8_t kBracket[] = "] ";

bool inEditor() {
  return state.screenMode == STRINGS_EDITOR || state.screenMode == RESPONSES_EDITOR;
}

// The string on `row` of the editor shown: its slot and length byte; false for any other row.
bool stringOnRow(uint16_t row, uint8_t** bytes, uint8_t** length) {
  if (row < kFirstStringRow) return false;
  StringGroup* group = nullptr;
  int slot = 0;
  if (state.screenMode == STRINGS_EDITOR) {
    if (row > kLastStringsRow || (row - kFirstStringRow) % 2 != 0) return false;
    group = &workArea->strings.f;
    slot = (row - kFirstStringRow) / 2;
  } else if (state.screenMode == RESPONSES_EDITOR) {
    if (row > kLastResponsesRow) return false;
    bool answer = (row - kFirstStringRow) % 2 != 0;
    group = answer ? &workArea->strings.a : &workArea->strings.r;
    slot = (row - kFirstStringRow - (answer ? 1 : 0)) / 2;
  } else {
    return false;
  }
  *bytes = group->slots[slot];
  *length = &group->lengths[slot];
  return true;
}

// A length byte as the editors use it: never beyond the slot.
int boundedLength(const uint8_t* length) {
  return *length > kStringCapacity ? kStringCapacity : *length;
}

// The rightmost column the cursor may take on a string of `length` bytes: its closing bracket,
// or column 110 for a string too long to show it.
uint16_t lastCursorColumn(int length) {
  int column = kEditorFirstColumn + length;
  return static_cast<uint16_t>(column > kEditorLastColumn ? kEditorLastColumn : column);
}

void moveCursor(uint16_t row, uint16_t column) { setCursor(row, column); }

ScreenGrid cursor() {
  std::lock_guard<std::mutex> cells(gridCellsLock());
  return grid;
}

void placeCaret() {
  CellPoint origin;
  {
    std::lock_guard<std::mutex> cells(gridCellsLock());
    origin = cellOrigin(grid.cursorRow, grid.cursorColumn);
  }
  platformSetCaretPos(origin.x, origin.y);
}

void put(WindowRef window, const void* bytes, int count, uint8_t attribute) {
  if (count <= 0) return;
  putText(window, static_cast<const uint8_t*>(bytes), static_cast<uint16_t>(count), attribute, 0);
}

// One string line from column 0: head, the bytes that fit up to column 110, the bracket when
// it fits too.
void drawStringLine(WindowRef window, uint16_t row, char letter, int number,
                    const uint8_t* bytes, const uint8_t* lengthByte) {
  int length = boundedLength(lengthByte);
  moveCursor(row, 0);
  snprintf(workArea->scratchLine, kScratchCapacity, "%c%u = [", letter,
           static_cast<unsigned>(number));
  put(window, workArea->scratchLine, kEditorFirstColumn, ATTR_EDITOR);
  put(window, bytes, length < kVisibleBytes ? length : kVisibleBytes, ATTR_EDITOR);
  if (length <= kEditorMaxLength) put(window, kBracket, 1, ATTR_EDITOR);
}

void openEditor(WindowRef window, uint8_t mode) {
  // While frozen putText draws nothing: the editor would open invisible and its first key
  // would only unfreeze. Opening an editor unfreezes instead, so it is drawn.
  if (state.frozen == 1) {
    state.frozen = 0;
    updateTitle(TITLE_SUMMARY);
  }
  // The editor's mode is set as the screen is cleared, in one step: from then on the reader's
  // chunks and answers are refused, so none lands between the editor's lines.
  clearScreenInMode(mode);
  bool strings = mode == STRINGS_EDITOR;
  const char* title = strings ? kStringsTitle : kResponsesTitle;
  moveCursor(kTitleRow, kTitleColumn);
  put(window, title, static_cast<int>(strlen(title)), ATTR_EDITOR);
  PreparedStrings& all = workArea->strings;
  for (int n = 1; n <= kStringSlots; ++n) {
    uint16_t row = static_cast<uint16_t>(1 + 2 * n);
    if (strings) {
      drawStringLine(window, row, 'F', n, all.f.slots[n - 1], &all.f.lengths[n - 1]);
    } else {
      drawStringLine(window, row, 'R', n, all.r.slots[n - 1], &all.r.lengths[n - 1]);
      drawStringLine(window, static_cast<uint16_t>(row + 1), 'A', n, all.a.slots[n - 1],
                     &all.a.lengths[n - 1]);
    }
  }
  moveCursor(kFirstStringRow, kEditorFirstColumn);
  placeCaret();
  showChecksumLine(window);
}

// Stores `byte` at the cursor: overwrites a byte, or appends on the bracket below 104 bytes.
void storeByte(WindowRef window, uint8_t byte) {
  ScreenGrid at = cursor();
  uint8_t* bytes;
  uint8_t* lengthByte;
  if (!stringOnRow(at.cursorRow, &bytes, &lengthByte)) return;
  if (at.cursorColumn < kEditorFirstColumn || at.cursorColumn > kEditorLastColumn) return;
  int pos = at.cursorColumn - kEditorFirstColumn;
  int length = boundedLength(lengthByte);
  std::mutex& lock = preparedStringsLock();
  if (pos < length) {
    lockShared(lock);
    bytes[pos] = byte;
    lock.unlock();
    put(window, &byte, 1, ATTR_EDITOR);
    // On column 110 of a string too long to show its end the cursor stays where it is: the
    // next column is beyond what the line shows.
    uint16_t next = static_cast<uint16_t>(at.cursorColumn + 1);
    if (next > kEditorLastColumn) {
      moveCursor(at.cursorRow, kEditorLastColumn);
      placeCaret();
    } else {
      moveCursor(at.cursorRow, next);
    }
    showChecksumLine(window);
    return;
  }
  if (pos != length || length >= kEditorMaxLength) return;
  lockShared(lock);
  bytes[pos] = byte;
  *lengthByte = static_cast<uint8_t>(length + 1);
  lock.unlock();
  uint8_t shown[2] = {byte, ']'};
  put(window, shown, 2, ATTR_EDITOR);
  moveCursor(at.cursorRow, static_cast<uint16_t>(at.cursorColumn + 1));
  placeCaret();
  showChecksumLine(window);
}

}  // namespace

Checksums checksumsOf(const uint8_t* bytes, int count) {
  Checksums sums = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    sums.bin = static_cast<uint8_t>(sums.bin + bytes[i]);
    sums.xr = static_cast<uint8_t>(sums.xr ^ bytes[i]);
  }
  sums.lrc = static_cast<uint8_t>(256 - sums.bin);
  return sums;
}

void openStringsEditor(WindowRef window) { openEditor(window, STRINGS_EDITOR); }

void openResponsesEditor(WindowRef window) { openEditor(window, RESPONSES_EDITOR); }

void showChecksumLine(WindowRef window) {
  if (!inEditor()) return;
  ScreenGrid saved = cursor();
  uint8_t* bytes;
  uint8_t* lengthByte;
  Checksums sums = {0, 0, 0};
  if (stringOnRow(saved.cursorRow, &bytes, &lengthByte)) {
    sums = checksumsOf(bytes, boundedLength(lengthByte));
  }
  moveCursor(static_cast<uint16_t>(15 + state.screenMode), kChecksumColumn);
  char* line = workArea->scratchLine;
  snprintf(line, kScratchCapacity, "Checksum:   BIN = %02X   XOR = %02X   LRC = %02X", sums.bin,
           sums.xr, sums.lrc);
  put(window, line, 18, ATTR_RECEIVED);
  put(window, line + 18, 2, ATTR_SENT);
  put(window, line + 20, 9, ATTR_RECEIVED);
  put(window, line + 29, 2, ATTR_SENT);
  put(window, line + 31, 9, ATTR_RECEIVED);
  put(window, line + 40, 2, ATTR_SENT);
  moveCursor(saved.cursorRow, saved.cursorColumn);
}

void editorKeyByte(WindowRef window, uint8_t byte, KeyByteOrigin origin) {
  if (!inEditor()) return;
  if (origin == ALT_CODE) {
    storeByte(window, byte);
    return;
  }
  ScreenGrid at = cursor();
  uint8_t* bytes;
  uint8_t* lengthByte;
  switch (byte) {
    case 0:  // End, Ctrl+2
      if (!stringOnRow(at.cursorRow, &bytes, &lengthByte)) return;
      moveCursor(at.cursorRow, lastCursorColumn(boundedLength(lengthByte)));
      placeCaret();
      return;
    case 8:  // Backspace
      if (at.cursorColumn <= kEditorFirstColumn) return;
      moveCursor(at.cursorRow, static_cast<uint16_t>(at.cursorColumn - 1));
      deleteAtCursor();
      return;
    case 10:
    case 13:  // Enter, Ctrl+Enter, Home
      moveCursor(at.cursorRow, kEditorFirstColumn);
      placeCaret();
      return;
    case 27: {  // Esc: leave the editor; pairs completed in it are armed now
      std::mutex& lock = preparedStringsLock();
      lockShared(lock);
      rebuildMatchStates();
      lock.unlock();
      clearScreen();
      return;
    }
    default:
      storeByte(window, byte);
      return;
  }
}

void editorArrowKey(uint32_t key) {
  if (!inEditor()) return;
  ScreenGrid at = cursor();
  uint8_t* bytes;
  uint8_t* lengthByte;
  bool strings = state.screenMode == STRINGS_EDITOR;
  uint16_t step = strings ? 2 : 1;
  uint16_t lastRow = strings ? kLastStringsRow : kLastResponsesRow;
  switch (key) {
    case kKeyLeft:
      if (at.cursorColumn <= kEditorFirstColumn) return;
      moveCursor(at.cursorRow, static_cast<uint16_t>(at.cursorColumn - 1));
      break;
    case kKeyRight:
      if (!stringOnRow(at.cursorRow, &bytes, &lengthByte)) return;
      if (at.cursorColumn >= lastCursorColumn(boundedLength(lengthByte))) return;
      moveCursor(at.cursorRow, static_cast<uint16_t>(at.cursorColumn + 1));
      break;
    case kKeyUp:
      if (at.cursorRow <= kFirstStringRow) return;
      moveCursor(static_cast<uint16_t>(at.cursorRow - step), kEditorFirstColumn);
      showChecksumLine(platformMainWindow());
      break;
    case kKeyDown:
      if (at.cursorRow >= lastRow) return;
      moveCursor(static_cast<uint16_t>(at.cursorRow + step), kEditorFirstColumn);
      showChecksumLine(platformMainWindow());
      break;
    default:
      return;
  }
  placeCaret();
}

void deleteAtCursor() {
  if (!inEditor()) return;
  WindowRef window = platformMainWindow();
  ScreenGrid at = cursor();
  uint8_t* bytes;
  uint8_t* lengthByte;
  if (stringOnRow(at.cursorRow, &bytes, &lengthByte) && at.cursorColumn >= kEditorFirstColumn) {
    int pos = at.cursorColumn - kEditorFirstColumn;
    int length = boundedLength(lengthByte);
    if (pos < length) {
      std::mutex& lock = preparedStringsLock();
      lockShared(lock);
      memmove(bytes + pos, bytes + pos + 1, static_cast<size_t>(length - pos - 1));
      *lengthByte = static_cast<uint8_t>(length - 1);
      lock.unlock();
      int newLength = length - 1;
      int shown = (newLength < kVisibleBytes ? newLength : kVisibleBytes) - pos;
      put(window, bytes + pos, shown, ATTR_EDITOR);
      // The bracket and a blank over the old bracket, as far as they fit up to column 110.
      int tail = 0;
      if (newLength <= kEditorMaxLength) {
        tail = kEditorFirstColumn + newLength + 1 <= kEditorLastColumn ? 2 : 1;
      }
      put(window, kBracket, tail, ATTR_EDITOR);
      moveCursor(at.cursorRow, at.cursorColumn);
      placeCaret();
    }
  }
  showChecksumLine(window);
}
