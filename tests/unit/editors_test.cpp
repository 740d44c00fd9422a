// The string editors: layout, titles and heads, the checksum line with its colours, storing,
// appending and the 104-byte limit, Delete and Backspace, the cursor rules of both editors,
// leaving with Esc, and strings of up to 112 bytes from a configuration file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screen/grid.h"
#include "serial/receive.h"
#include "settings/settings.h"
#include "settings/work_area.h"
#include "strings/editors.h"
#include "strings/responses.h"
#include "support/fake_port.h"
#include "support/fake_seam.h"

namespace {

void setString(StringGroup& group, int slot, const std::string& bytes) {
  memcpy(group.slots[slot], bytes.data(), bytes.size());
  group.lengths[slot] = static_cast<uint8_t>(bytes.size());
}

std::string stringOf(const StringGroup& group, int slot) {
  return std::string(reinterpret_cast<const char*>(group.slots[slot]), group.lengths[slot]);
}

// Text of row `row` from `column`, `count` cells.
std::string cells(int row, int column, int count) {
  return std::string(reinterpret_cast<const char*>(workArea->textPlane) + row * kScreenCols +
                         column,
                     count);
}

std::string attributes(int row, int column, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += static_cast<char>('0' + workArea->attributePlane[row * kScreenCols + column + i]);
  }
  return out;
}

std::string blanks(int count) { return std::string(count, ' '); }

SeamCall lastCaret() {
  SeamCall found{SeamCall::SET_CARET};
  found.x = found.y = -1;
  for (const SeamCall& call : fake::calls()) {
    if (call.kind == SeamCall::SET_CARET) found = call;
  }
  return found;
}

// The caret at a cell, with the test's 9 x 18 cells.
SeamCall caretOn(int row, int column) { return caretAt(column * 9, row * 18); }

class EditorsTest : public ::testing::Test {
 protected:
  TestWorkArea area;
  void SetUp() override {
    fakeport::reset();
    settings.displayMode = ASCII;
    state.screenMode = ASCII;
  }

  void key(uint8_t byte) { editorKeyByte(fake::window, byte, TYPED); }
  void keys(const std::string& text) {
    for (char c : text) key(static_cast<uint8_t>(c));
  }
  void cursorIs(int row, int column) {
    EXPECT_EQ(grid.cursorRow, row);
    EXPECT_EQ(grid.cursorColumn, column);
  }
  std::string checksumLine(int row) { return cells(row, 5, 42); }
};

std::string checksumText(const char* bin, const char* xr, const char* lrc) {
  return std::string("Checksum:   BIN = ") + bin + "   XOR = " + xr + "   LRC = " + lrc;
}

TEST_F(EditorsTest, StringsEditorLayout) {
  setString(workArea->strings.f, 1, "abc");
  setString(workArea->strings.f, 8, std::string("\0\r\x1b", 3));
  state.receivedCount = 5;
  state.transmittedCount = 6;
  state.errorCount = 7;
  openStringsEditor(fake::window);

  EXPECT_EQ(state.screenMode, STRINGS_EDITOR);
  EXPECT_EQ(settings.displayMode, ASCII);
  EXPECT_EQ(state.receivedCount, 0u);
  EXPECT_EQ(state.transmittedCount, 0u);
  EXPECT_EQ(state.errorCount, 0u);
  EXPECT_EQ(cells(0, 0, kScreenCols), blanks(kScreenCols));
  EXPECT_EQ(cells(1, 0, 60),
            blanks(12) + "STRINGS TO BE TRANSMITTED BY THE Fn KEYS" + blanks(8));
  EXPECT_EQ(attributes(1, 12, 40), std::string(40, '2'));
  EXPECT_EQ(cells(3, 0, 10), "F1 = []   ");
  EXPECT_EQ(cells(5, 0, 12), "F2 = [abc]  ");
  EXPECT_EQ(attributes(5, 0, 10), std::string(10, '2'));
  EXPECT_EQ(cells(19, 0, 12), std::string("F9 = [\0\r\x1b]  ", 12));  // control bytes as-is
  for (int row : {2, 4, 6, 18, 20, 22}) EXPECT_EQ(cells(row, 0, kScreenCols), blanks(kScreenCols));
  EXPECT_EQ(cells(21, 0, 5), blanks(5));
  EXPECT_EQ(checksumLine(21), checksumText("00", "00", "00"));
  EXPECT_EQ(attributes(21, 5, 42), std::string(18, '1') + "00" + std::string(9, '1') + "00" +
                                       std::string(9, '1') + "00");
  EXPECT_EQ(cells(21, 47, 65), blanks(65));
  cursorIs(3, 6);
  EXPECT_EQ(describe(lastCaret()), describe(caretOn(3, 6)));
}

TEST_F(EditorsTest, ResponsesEditorLayoutAndRowMoves) {
  setString(workArea->strings.r, 0, "ping");
  setString(workArea->strings.a, 0, "ok");
  setString(workArea->strings.a, 8, "last");
  openResponsesEditor(fake::window);
  EXPECT_EQ(state.screenMode, RESPONSES_EDITOR);
  EXPECT_EQ(cells(1, 12, 44), "ANSWER STRINGS An TO THE RECEIVED STRINGS Rn");
  EXPECT_EQ(cells(3, 0, 12), "R1 = [ping] ");
  EXPECT_EQ(cells(4, 0, 12), "A1 = [ok]   ");
  EXPECT_EQ(cells(19, 0, 8), "R9 = [] ");
  EXPECT_EQ(cells(20, 0, 12), "A9 = [last] ");
  EXPECT_EQ(checksumLine(22), checksumText("AE", "10", "52"));  // p + i + n + g = 0x1AE
  EXPECT_EQ(cells(21, 0, kScreenCols), blanks(kScreenCols));

  // DOWN from R1 goes to A1; RIGHT there is bounded by A1's two bytes.
  editorArrowKey(kKeyDown);
  cursorIs(4, 6);
  EXPECT_EQ(checksumLine(22), checksumText("DA", "04", "26"));
  for (int i = 0; i < 4; ++i) editorArrowKey(kKeyRight);
  cursorIs(4, 8);
  editorArrowKey(kKeyUp);
  cursorIs(3, 6);
  // Row bounds: UP on row 3 and DOWN on row 20 change and draw nothing.
  fake::take();
  editorArrowKey(kKeyUp);
  EXPECT_TRUE(fake::calls().empty()) << describe(fake::calls());
  cursorIs(3, 6);
  for (int i = 0; i < 17; ++i) editorArrowKey(kKeyDown);
  cursorIs(20, 6);
  fake::take();
  editorArrowKey(kKeyDown);
  EXPECT_TRUE(fake::calls().empty());
  cursorIs(20, 6);
  EXPECT_EQ(checksumLine(22), checksumText("B4", "0A", "4C"));
}

TEST_F(EditorsTest, StringsEditorRowMovesAndBounds) {
  setString(workArea->strings.f, 1, "abc");
  openStringsEditor(fake::window);
  fake::take();
  editorArrowKey(kKeyUp);
  editorArrowKey(kKeyLeft);
  EXPECT_TRUE(fake::calls().empty());
  editorArrowKey(kKeyRight);  // F1 is empty: the bracket is the end
  cursorIs(3, 6);
  editorArrowKey(kKeyDown);
  cursorIs(5, 6);
  EXPECT_EQ(checksumLine(21), checksumText("26", "60", "DA"));
  EXPECT_EQ(describe(lastCaret()), describe(caretOn(5, 6)));
  for (int i = 0; i < 5; ++i) editorArrowKey(kKeyRight);
  cursorIs(5, 9);
  editorArrowKey(kKeyLeft);
  cursorIs(5, 8);
  EXPECT_EQ(describe(lastCaret()), describe(caretOn(5, 8)));
  for (int i = 0; i < 10; ++i) editorArrowKey(kKeyDown);
  cursorIs(19, 6);
  fake::take();
  editorArrowKey(kKeyDown);
  EXPECT_TRUE(fake::calls().empty());
}

TEST_F(EditorsTest, Checksums) {
  struct Case {
    std::string bytes;
    uint8_t bin, xr, lrc;
  } cases[] = {
      {"", 0x00, 0x00, 0x00},
      {"abc", 0x26, 0x60, 0xDA},
      {"\xFF\x01", 0x00, 0xFE, 0x00},
      {"\x80", 0x80, 0x80, 0x80},
      {std::string(112, '\xFF'), 0x90, 0x00, 0x70},
  };
  for (const Case& c : cases) {
    Checksums sums = checksumsOf(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                 static_cast<int>(c.bytes.size()));
    EXPECT_EQ(sums.bin, c.bin) << c.bytes.size();
    EXPECT_EQ(sums.xr, c.xr) << c.bytes.size();
    EXPECT_EQ(sums.lrc, c.lrc) << c.bytes.size();
  }
}

TEST_F(EditorsTest, TypingAppendsAndOverwrites) {
  openStringsEditor(fake::window);
  key('x');
  EXPECT_EQ(stringOf(workArea->strings.f, 0), "x");
  EXPECT_EQ(cells(3, 0, 9), "F1 = [x] ");
  cursorIs(3, 7);
  EXPECT_EQ(describe(lastCaret()), describe(caretOn(3, 7)));
  keys("bc");
  editorArrowKey(kKeyLeft);
  editorArrowKey(kKeyLeft);
  editorArrowKey(kKeyLeft);
  key('a');  // over x: no insert mode
  EXPECT_EQ(stringOf(workArea->strings.f, 0), "abc");
  EXPECT_EQ(cells(3, 6, 5), "abc] ");
  cursorIs(3, 7);
  EXPECT_EQ(checksumLine(21), checksumText("26", "60", "DA"));
  // The checksum line keeps the cursor where it was.
  cursorIs(3, 7);
  EXPECT_EQ(fakeport::transmits.size(), 0u);
}

TEST_F(EditorsTest, CommandBytesAndAltCodes) {
  setString(workArea->strings.f, 0, "abc");
  openStringsEditor(fake::window);
  key(0);  // End
  cursorIs(3, 9);
  key(13);  // Enter / Home
  cursorIs(3, 6);
  key(0);
  key(10);  // Ctrl+Enter
  cursorIs(3, 6);
  EXPECT_EQ(stringOf(workArea->strings.f, 0), "abc");
  // Composed bytes are stored whatever their value, also the five command bytes.
  key(0);
  for (uint8_t b : {13, 0, 8, 10, 27}) editorKeyByte(fake::window, b, ALT_CODE);
  EXPECT_EQ(stringOf(workArea->strings.f, 0), std::string("abc\r\0\b\n\x1b", 8));
  EXPECT_EQ(cells(3, 6, 10), std::string("abc\r\0\b\n\x1b] ", 10));
  EXPECT_EQ(state.screenMode, STRINGS_EDITOR);
  // Tab and a Ctrl+letter are stored when typed.
  key(9);
  key(1);
  EXPECT_EQ(workArea->strings.f.lengths[0], 10);
}

TEST_F(EditorsTest, TheLimitOf104Bytes) {
  setString(workArea->strings.f, 0, std::string(104, 'a'));
  openStringsEditor(fake::window);
  EXPECT_EQ(cells(3, 106, 6), "aaaa] ");
  key(0);
  cursorIs(3, 110);
  fake::take();
  key('b');
  EXPECT_EQ(workArea->strings.f.lengths[0], 104);
  EXPECT_TRUE(fake::calls().empty()) << describe(fake::calls());
  editorArrowKey(kKeyLeft);
  key('b');
  EXPECT_EQ(workArea->strings.f.slots[0][103], 'b');
  EXPECT_EQ(workArea->strings.f.lengths[0], 104);
  EXPECT_EQ(cells(3, 106, 6), "aaab] ");
  cursorIs(3, 110);
  // Row 4 is untouched.
  EXPECT_EQ(cells(4, 0, kScreenCols), blanks(kScreenCols));
}

TEST_F(EditorsTest, DeleteAndBackspaceInPqr) {
  setString(workArea->strings.f, 0, "pqr");
  openStringsEditor(fake::window);
  editorArrowKey(kKeyRight);  // on q
  deleteAtCursor();
  EXPECT_EQ(stringOf(workArea->strings.f, 0), "pr");
  EXPECT_EQ(cells(3, 6, 4), "pr] ");
  cursorIs(3, 7);
  EXPECT_EQ(describe(lastCaret()), describe(caretOn(3, 7)));
  EXPECT_EQ(checksumLine(21), checksumText("E2", "02", "1E"));

  setString(workArea->strings.f, 0, "pqr");
  openStringsEditor(fake::window);
  editorArrowKey(kKeyRight);
  key(8);
  EXPECT_EQ(stringOf(workArea->strings.f, 0), "qr");
  EXPECT_EQ(cells(3, 6, 4), "qr] ");
  cursorIs(3, 6);
  // Backspace on the first byte and Delete on the bracket remove nothing.
  key(8);
  EXPECT_EQ(stringOf(workArea->strings.f, 0), "qr");
  key(0);
  deleteAtCursor();
  EXPECT_EQ(stringOf(workArea->strings.f, 0), "qr");
  cursorIs(3, 8);
  // End on an empty string stays on column 6.
  editorArrowKey(kKeyDown);
  key(0);
  cursorIs(5, 6);
}

TEST_F(EditorsTest, EscLeavesAndArmsThePairs) {
  setString(workArea->strings.r, 0, "R");
  rebuildMatchStates();
  openResponsesEditor(fake::window);
  editorArrowKey(kKeyDown);
  key('A');  // A1 completes pair 1 while the editor is shown
  EXPECT_EQ(workArea->matchStates[0], kMatchDisabled);
  key(27);
  EXPECT_EQ(workArea->matchStates[0], 0);
  EXPECT_EQ(state.screenMode, ASCII);
  EXPECT_EQ(cells(3, 0, kScreenCols), blanks(kScreenCols));
  EXPECT_EQ(cells(22, 0, kScreenCols), blanks(kScreenCols));
  cursorIs(0, 0);
  EXPECT_TRUE(fakeport::transmits.empty());

  // Left by a clear screen instead (Alt+Space, a DISPLAY command), nothing is armed.
  setString(workArea->strings.r, 1, "S");
  openResponsesEditor(fake::window);
  editorArrowKey(kKeyDown);
  editorArrowKey(kKeyDown);
  editorArrowKey(kKeyDown);
  key('B');
  clearScreen();
  EXPECT_EQ(workArea->matchStates[1], kMatchDisabled);
}

TEST_F(EditorsTest, OpeningWhileFrozenUnfreezesFirst) {
  updateTitle(TITLE_FROZEN);
  ASSERT_EQ(state.frozen, 1);
  openStringsEditor(fake::window);
  EXPECT_EQ(state.frozen, 0);
  EXPECT_EQ(fake::windowText().find("COMMUNICATION FROZEN"), std::string::npos);
  EXPECT_NE(fake::windowText().find("COM1  9600"), std::string::npos);
  EXPECT_EQ(cells(3, 0, 7), "F1 = []");
  EXPECT_EQ(checksumLine(21), checksumText("00", "00", "00"));
}

TEST_F(EditorsTest, OneEditorOverTheOther) {
  setString(workArea->strings.f, 0, "abc");
  openStringsEditor(fake::window);
  openResponsesEditor(fake::window);
  EXPECT_EQ(state.screenMode, RESPONSES_EDITOR);
  EXPECT_EQ(cells(3, 0, 8), "R1 = [] ");
  EXPECT_EQ(cells(21, 0, kScreenCols), blanks(kScreenCols));
  EXPECT_EQ(checksumLine(22), checksumText("00", "00", "00"));
}

// Strings of 105..112 bytes come only from a configuration file. Their lines end at column 110
// (no bracket shown), never spill onto the next row, and the cursor stays within 6..110.
TEST_F(EditorsTest, StringsLongerThan104FromAFile) {
  std::string full;
  for (int i = 0; i < 112; ++i) full += static_cast<char>('0' + i % 64);
  setString(workArea->strings.r, 0, full);
  setString(workArea->strings.a, 0, "ok");
  setString(workArea->strings.r, 1, full.substr(0, 105));
  openResponsesEditor(fake::window);
  EXPECT_EQ(cells(3, 0, 6), "R1 = [");
  EXPECT_EQ(cells(3, 6, 105), full.substr(0, 105));
  EXPECT_EQ(cells(3, 111, 1), " ");
  EXPECT_EQ(cells(4, 0, 10), "A1 = [ok] ");
  EXPECT_EQ(cells(4, 10, 102), blanks(102));
  EXPECT_EQ(cells(5, 6, 106), full.substr(0, 105) + " ");

  key(0);  // End: column 110, on the 105th byte
  cursorIs(3, 110);
  editorArrowKey(kKeyRight);
  cursorIs(3, 110);
  key('#');  // overwrites byte 104; the cursor stays on column 110
  EXPECT_EQ(workArea->strings.r.slots[0][104], '#');
  EXPECT_EQ(workArea->strings.r.lengths[0], 112);
  cursorIs(3, 110);
  EXPECT_EQ(cells(3, 110, 2), "# ");
  editorKeyByte(fake::window, 27, ALT_CODE);
  cursorIs(3, 110);
  EXPECT_EQ(workArea->strings.r.lengths[0], 112);
  EXPECT_EQ(cells(4, 0, 10), "A1 = [ok] ");

  // Deleting down to 104 bytes brings the bracket back at column 110.
  for (int length = 111; length >= 104; --length) {
    key(8);
    EXPECT_EQ(workArea->strings.r.lengths[0], length);
    EXPECT_EQ(cells(3, 111, 1), " ");
    EXPECT_EQ(cells(4, 0, 10), "A1 = [ok] ");
  }
  EXPECT_EQ(cells(3, 110, 1), "]");
  key(0);
  cursorIs(3, 110);
  key('x');  // 104 bytes: no append
  EXPECT_EQ(workArea->strings.r.lengths[0], 104);

  // A length byte above the slot is never followed beyond the slot.
  workArea->strings.f.lengths[0] = 200;
  openStringsEditor(fake::window);
  key(0);
  cursorIs(3, 110);
  deleteAtCursor();
  EXPECT_EQ(workArea->strings.f.lengths[0], 111);
}

// A chunk the reader was already matching when the editor opened meets the edits: the reader
// matches and copies the answer under preparedStringsLock, and every edit of a string holds it
// too, so the reader sees each string either before or after a change, never in between.
TEST_F(EditorsTest, ConcurrencyEditsAgainstTheMatcher) {
  fake::recording = false;
  setString(workArea->strings.r, 0, "z");
  setString(workArea->strings.a, 0, std::string(8, 'a'));
  rebuildMatchStates();
  openResponsesEditor(fake::window);
  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  std::thread reader([&] {
    while (!done) {
      std::lock_guard<std::mutex> hold(preparedStringsLock());
      workArea->receiveBuffer[0] = 'z';
      if (matchResponses(1) != 0) continue;
      uint8_t length = workArea->strings.a.lengths[0];
      const uint8_t* a = workArea->strings.a.slots[0];
      // Between two edits A1 is a run of the new letter, then a run of the old one: 8 bytes,
      // or 7 while its last byte is being taken off and put back.
      int changes = 0;
      bool whole = length >= 7 && length <= 8;
      for (int i = 0; i < length; ++i) {
        whole = whole && (a[i] == 'a' || a[i] == 'b');
        if (i > 0 && a[i] != a[i - 1]) ++changes;
      }
      whole = whole && changes <= 1;
      if (!whole) abort();
      ++answers;
    }
  });
  editorArrowKey(kKeyDown);  // A1
  for (int round = 0; round < 2000; ++round) {
    uint8_t fill = (round & 1) ? 'b' : 'a';
    key(13);
    for (int i = 0; i < 8; ++i) key(fill);  // overwrite all eight
    // Then take one off the end and put it back.
    key(0);
    key(8);
    key(fill);
  }
  done = true;
  reader.join();
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(workArea->strings.a.lengths[0], 8);
}

// The reader puts chunks on the screen flat out (each one answered) while the window thread
// opens both editors and leaves them again. Every editor must open onto exactly its own
// picture with the cursor on F1 or R1: nothing received, and no answer, may land on it, and
// the edit cursor must not be moved by a received run. A chunk whose drop was decided before
// the editor opened but drawn after it is the fault this catches.
TEST_F(EditorsTest, ConcurrencyEditorsOpenWhileChunksArrive) {
  fake::recording = false;
  settings.crlfExecute = 1;
  setString(workArea->strings.f, 0, "ABC");
  setString(workArea->strings.r, 0, "V");
  setString(workArea->strings.a, 0, "ok");
  rebuildMatchStates();
  struct Picture {
    std::vector<uint8_t> text = std::vector<uint8_t>(kScreenRows * kScreenCols);
    std::vector<uint8_t> attributes = std::vector<uint8_t>(kScreenRows * kScreenCols);
    ScreenGrid cursor{};
  };
  auto look = [](Picture& picture) {
    copyGridRows(0, kScreenRows - 1, picture.text.data(), picture.attributes.data(),
                 &picture.cursor);
  };
  // The pictures to expect, drawn while nothing is received.
  Picture strings, responses, seen;
  openStringsEditor(fake::window);
  look(strings);
  openResponsesEditor(fake::window);
  look(responses);
  key(27);
  ASSERT_EQ(strings.cursor.cursorRow, 3);
  ASSERT_EQ(strings.cursor.cursorColumn, 6);
  ASSERT_EQ(responses.cursor.cursorRow, 3);
  ASSERT_EQ(responses.cursor.cursorColumn, 6);

  std::atomic<bool> done{false};
  std::atomic<long> shown{0};
  std::thread reader([&] {
    const char line[] = "reading 12.345 V\r\n";
    const uint16_t length = sizeof line - 1;
    while (!done) {
      memcpy(workArea->receiveBuffer, line, length);
      if (receiveChunk(length) == 1) ++shown;
      fakeport::transmits.clear();  // only this thread transmits
    }
  });

  int broken = 0;
  std::string first;
  for (int round = 0; round < 2000; ++round) {
    const bool isStrings = round % 2 == 0;
    if (isStrings) {
      openStringsEditor(fake::window);
    } else {
      openResponsesEditor(fake::window);
    }
    look(seen);
    const Picture& expected = isStrings ? strings : responses;
    bool same = seen.text == expected.text && seen.attributes == expected.attributes &&
                seen.cursor.cursorRow == 3 && seen.cursor.cursorColumn == 6;
    if (!same) {
      if (broken++ == 0) {
        size_t at = 0;
        while (at < seen.text.size() && seen.text[at] == expected.text[at] &&
               seen.attributes[at] == expected.attributes[at]) {
          ++at;
        }
        first = "round " + std::to_string(round) + ": cell row " +
                std::to_string(at / kScreenCols) + " column " +
                std::to_string(at % kScreenCols) + ", cursor row " +
                std::to_string(seen.cursor.cursorRow) + " column " +
                std::to_string(seen.cursor.cursorColumn);
      }
    }
    // Left by Esc or by a clear screen (a DISPLAY command, Alt+Space); then the reader gets
    // the screen back for a moment before the next editor opens.
    if (round % 4 < 2) {
      key(27);
    } else {
      clearScreen();
    }
    long before = shown;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (shown == before && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(broken, 0) << broken << " of 2000 editors were drawn over; the first: " << first;
  EXPECT_GT(shown.load(), 0);
}

}  // namespace
