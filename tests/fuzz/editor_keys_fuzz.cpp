// libFuzzer target for the editors' key path: editorKeyByte (typed and composed bytes),
// editorArrowKey, deleteAtCursor and the editor keys of handleKeyDown, in both editors, on
// strings of any length up to their 112-byte slot (longer than the 104 the editors build, as a
// configuration file may give them).
//
// The input is a program of operations (see run below). After every operation, besides the
// sanitizers' own checks, the state is held to what the editors promise:
//   - every length is within 112 and the cursor stands on a string row, between column 6 and
//     the string's bracket, and never beyond column 110;
//   - every string row shows exactly its head, its bytes up to column 110 and its bracket
//     where that fits, and nothing else (a long line never spills onto the next row);
//   - the checksum line shows the checksums of the string under the cursor;
//   - nothing is transmitted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/keyboard.h"
#include "screen/grid.h"
#include "settings/settings.h"
#include "settings/work_area.h"
#include "strings/editors.h"
#include "support/fake_port.h"
#include "support/fake_seam.h"

namespace {

TestWorkArea* area = nullptr;  // lives for the whole run

void fail(const char* what, int row) {
  fprintf(stderr, "editor invariant broken: %s (row %d)\n", what, row);
  abort();
}

StringGroup* groupOf(int index) {
  StringGroup* groups[] = {&workArea->strings.f, &workArea->strings.r, &workArea->strings.a};
  return groups[index % 3];
}

const uint8_t* rowCells(int row) { return workArea->textPlane + row * kScreenCols; }

void checkLine(int row, char letter, int number, const StringGroup& group, int slot) {
  int length = group.lengths[slot];
  if (length > kStringCapacity) fail("length beyond the slot", row);
  char expected[kScreenCols];
  memset(expected, ' ', sizeof expected);
  snprintf(expected, 7, "%c%d = [", letter, number);
  expected[6] = ' ';  // over snprintf's NUL
  int shown = length < 105 ? length : 105;
  memcpy(expected + 6, group.slots[slot], static_cast<size_t>(shown));
  if (length <= kEditorMaxLength) expected[6 + length] = ']';
  if (memcmp(expected, rowCells(row), kScreenCols) != 0) fail("line not as its string", row);
}

void checkEditor() {
  bool strings = state.screenMode == STRINGS_EDITOR;
  const PreparedStrings& all = workArea->strings;
  for (int n = 1; n <= kStringSlots; ++n) {
    if (strings) {
      checkLine(1 + 2 * n, 'F', n, all.f, n - 1);
    } else {
      checkLine(1 + 2 * n, 'R', n, all.r, n - 1);
      checkLine(2 + 2 * n, 'A', n, all.a, n - 1);
    }
  }
  uint16_t row = grid.cursorRow;
  uint16_t column = grid.cursorColumn;
  const StringGroup* group;
  int slot;
  if (strings) {
    if (row < 3 || row > 19 || row % 2 == 0) fail("cursor off the string rows", row);
    group = &all.f;
    slot = (row - 3) / 2;
  } else {
    if (row < 3 || row > 20) fail("cursor off the string rows", row);
    group = row % 2 == 1 ? &all.r : &all.a;
    slot = (row - 3 - (row % 2 == 0 ? 1 : 0)) / 2;
  }
  int length = group->lengths[slot];
  int last = 6 + length < kEditorLastColumn ? 6 + length : kEditorLastColumn;
  if (column < 6 || column > last) fail("cursor beyond its string", row);
  Checksums sums = checksumsOf(group->slots[slot], length);
  char line[64];
  snprintf(line, sizeof line, "Checksum:   BIN = %02X   XOR = %02X   LRC = %02X", sums.bin,
           sums.xr, sums.lrc);
  int checksumRow = 15 + state.screenMode;
  if (memcmp(rowCells(checksumRow) + 5, line, 42) != 0) fail("checksum line", checksumRow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (area == nullptr) area = new TestWorkArea;
  fake::reset();
  fake::recording = false;
  fakeport::reset();
  memset(workArea->strings.f.lengths, 0, kStringSlots);
  memset(workArea->strings.r.lengths, 0, kStringSlots);
  memset(workArea->strings.a.lengths, 0, kStringSlots);
  state.frozen = 0;
  settings.displayMode = ASCII;
  state.screenMode = ASCII;

  // Operations: one code byte, then its operands.
  //   0 b: typed byte b          1 b: composed byte b       2 k: arrow 37 + k % 4
  //   3: Delete                  4 k: handleKeyDown(k)      5: the STRINGS editor
  //   6: the RESPONSES editor    7 g s n f: string (g, s) of length n % 113, bytes f.. (as a
  //                              configuration file gives it), then the editor drawn again
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  openStringsEditor(fake::window);
  while (i < size) {
    uint8_t code = next() % 8;
    switch (code) {
      case 0: handleKeyByte(fake::window, next(), TYPED); break;
      case 1: handleKeyByte(fake::window, next(), ALT_CODE); break;
      case 2: handleArrowKey(kKeyLeft + next() % 4); break;
      case 3: deleteAtCursor(); break;
      case 4: handleKeyDown(next()); break;  // every operation starts in an editor
      case 5: openStringsEditor(fake::window); break;
      case 6: openResponsesEditor(fake::window); break;
      case 7: {
        StringGroup* group = groupOf(next());
        int slot = next() % kStringSlots;
        int length = next() % (kStringCapacity + 1);
        for (int b = 0; b < length; ++b) group->slots[slot][b] = next();
        group->lengths[slot] = static_cast<uint8_t>(length);
        if (state.screenMode == RESPONSES_EDITOR) {
          openResponsesEditor(fake::window);
        } else {
          openStringsEditor(fake::window);
        }
        break;
      }
    }
    if (!fakeport::transmits.empty()) fail("an editor key transmitted", -1);
    if (grid.cursorRow >= kScreenRows || grid.cursorColumn >= kScreenCols) fail("cursor", -1);
    if (state.screenMode == STRINGS_EDITOR || state.screenMode == RESPONSES_EDITOR) {
      checkEditor();
    } else {
      openStringsEditor(fake::window);  // Esc left: back into an editor
    }
  }
  return 0;
}
