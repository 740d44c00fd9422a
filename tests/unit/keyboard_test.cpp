// The keyboard: the frozen check, Esc with and without a recording, typed and composed CR/LF,
// the echo, F-keys in every mode, the rate stepping with both of its ends, Alt code arithmetic,
// altKeyUsed across commands and digits, and the Alt commands with their messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/keyboard.h"
#include "record/recorder.h"
#include "screen/grid.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "settings/work_area.h"
#include "strings/editors.h"
#include "strings/responses.h"
#include "support/fake_port.h"
#include "support/fake_seam.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

typedef std::vector<std::vector<uint8_t>> Transmits;

std::vector<uint8_t> bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string cells(int row, int column, int count) {
  return std::string(reinterpret_cast<const char*>(workArea->textPlane) + row * kScreenCols +
                         column,
                     count);
}

void setString(StringGroup& group, int slot, const std::string& text) {
  memcpy(group.slots[slot], text.data(), text.size());
  group.lengths[slot] = static_cast<uint8_t>(text.size());
}

std::vector<std::string> messages() {
  std::vector<std::string> out;
  for (const SeamCall& call : fake::calls()) {
    if (call.kind == SeamCall::MESSAGE) out.push_back(call.text);
  }
  return out;
}

class KeyboardTest : public ::testing::Test {
 protected:
  TestWorkArea area;
  fs::path dir;

  void SetUp() override {
    fakeport::reset();
    altCode = 0;
    altKeyUsed = 0;
    settings.displayMode = ASCII;
    state.screenMode = ASCII;
    settings.baudIndex = 7;
    settings.baudRate = 9600;
    char pattern[] = "/tmp/talvo-keyboard-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    snprintf(workArea->configPath, kPathCapacity, "%s", (dir / "TEST.INI").c_str());
  }
  void TearDown() override {
    stopRecording();
    fs::remove_all(dir);
  }

  void typed(uint8_t byte) { handleKeyByte(fake::window, byte, TYPED); }
  // Alt held while the keys go down and up (each release a WM_SYSKEYUP), then Alt released
  // (WM_KEYUP of Alt).
  void altWith(const std::vector<uint32_t>& keys) {
    for (uint32_t key : keys) handleAltKey(key);
    handleAltRelease(fake::window, kKeyAlt);
  }
};

TEST_F(KeyboardTest, TypedBytesAreSentAndEchoed) {
  typed('h');
  typed('i');
  typed(8);  // control bytes go like the rest
  EXPECT_EQ(fakeport::transmits, (Transmits{bytes("h"), bytes("i"), bytes("\b")}));
  EXPECT_EQ(cells(0, 0, 4), "hi\b ");
  EXPECT_EQ(workArea->attributePlane[0], ATTR_SENT);
  EXPECT_EQ(state.transmittedCount, 3u);
  // In SYMBOL mode the echo shows the mnemonic.
  state.screenMode = SYMBOL;
  typed(8);
  EXPECT_EQ(cells(0, 3, 4), "<BS>");
}

TEST_F(KeyboardTest, CrAndLfByOrigin) {
  struct Case {
    KeyByteOrigin origin;
    uint8_t byte;
    int crlfExecute;
    bool newLine;
  } cases[] = {
      {TYPED, 13, 0, true},     {TYPED, 10, 0, true},     {TYPED, 13, 1, true},
      {ALT_CODE, 13, 0, false}, {ALT_CODE, 10, 0, false}, {ALT_CODE, 13, 1, true},
      {ALT_CODE, 10, 1, true},  {TYPED, 9, 1, false},
  };
  for (const Case& c : cases) {
    clearScreen();
    fakeport::reset();
    settings.crlfExecute = c.crlfExecute;
    handleKeyByte(fake::window, c.byte, c.origin);
    EXPECT_EQ(fakeport::transmits, (Transmits{{c.byte}}));
    EXPECT_EQ(workArea->textPlane[0], c.byte);
    EXPECT_EQ(grid.cursorRow, c.newLine ? 1 : 0)
        << "origin " << int(c.origin) << " byte " << int(c.byte) << " crlf " << c.crlfExecute;
    EXPECT_EQ(grid.cursorColumn, c.newLine ? 0 : 1);
  }
}

TEST_F(KeyboardTest, FrozenDisplayOnlyUnfreezes) {
  for (uint8_t mode : {ASCII, STRINGS_EDITOR}) {
    for (KeyByteOrigin origin : {TYPED, ALT_CODE}) {
      if (mode == STRINGS_EDITOR) openStringsEditor(fake::window);
      updateTitle(TITLE_FROZEN);
      fakeport::reset();
      uint8_t before = workArea->strings.f.lengths[0];
      handleKeyByte(fake::window, 'a', origin);
      EXPECT_EQ(state.frozen, 0);
      EXPECT_NE(fake::windowText().find("COM1  9600"), std::string::npos);
      EXPECT_TRUE(fakeport::transmits.empty());
      EXPECT_EQ(workArea->strings.f.lengths[0], before);
      EXPECT_EQ(state.screenMode, mode);
    }
  }
}

TEST_F(KeyboardTest, EscFreezesOrStopsTheRecording) {
  typed(27);
  EXPECT_EQ(state.frozen, 1);
  EXPECT_EQ(fake::windowText(), std::string(programTitle) + "                COMMUNICATION FROZEN");
  EXPECT_TRUE(fakeport::transmits.empty());
  typed('x');  // unfreezes only
  EXPECT_TRUE(fakeport::transmits.empty());
  EXPECT_EQ(workArea->textPlane[0], ' ');

  fake::recordDialogPath = (dir / "CAPTURE.TXT").string();
  fake::recordDialogFilter = 1;
  ASSERT_EQ(startRecording(fake::window), 1);
  uint8_t chunk[] = {'d', 'a', 't', 'a'};
  captureBytes(chunk, 4);
  typed(27);
  EXPECT_EQ(state.recordingKind, 0);
  EXPECT_EQ(state.frozen, 0);
  EXPECT_EQ(readFile(dir / "CAPTURE.TXT"), "data");
  EXPECT_TRUE(fakeport::transmits.empty());
  typed(27);  // the next Esc freezes
  EXPECT_EQ(state.frozen, 1);
  // The composed Esc is a byte like any other.
  typed('x');
  handleKeyByte(fake::window, 27, ALT_CODE);
  EXPECT_EQ(fakeport::transmits, (Transmits{{27}}));
  EXPECT_EQ(state.frozen, 0);
}

TEST_F(KeyboardTest, FunctionKeys) {
  setString(workArea->strings.f, 0, "AT\r\n");
  setString(workArea->strings.f, 8, "Z");
  settings.crlfExecute = 1;
  handleKeyDown(kKeyF1);
  handleKeyDown(kKeyF9);
  handleKeyDown(kKeyF1 + 1);  // F2 is empty
  handleKeyDown(kKeyF9 + 1);  // F10 is no string key
  EXPECT_EQ(fakeport::transmits, (Transmits{bytes("AT\r\n"), bytes("Z")}));
  EXPECT_EQ(cells(0, 0, 6), "AT\r\nZ ");  // CR and LF in the echo break no line
  EXPECT_EQ(grid.cursorRow, 0);

  // Frozen: still sent, not shown, still frozen.
  updateTitle(TITLE_FROZEN);
  fakeport::reset();
  handleKeyDown(kKeyF9);
  EXPECT_EQ(fakeport::transmits, (Transmits{bytes("Z")}));
  EXPECT_EQ(cells(0, 5, 1), " ");
  EXPECT_EQ(state.frozen, 1);

  // Strings of 104..112 bytes (the longer ones only from a configuration file) leave whole, in
  // one call, and are echoed whole.
  state.frozen = 0;
  for (int length = 104; length <= 112; ++length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>('0' + (i + length) % 75);
    setString(workArea->strings.f, 1, text);
    clearScreen();
    fakeport::reset();
    handleKeyDown(kKeyF1 + 1);
    EXPECT_EQ(fakeport::transmits, (Transmits{bytes(text)})) << length << " bytes";
    std::string echo = cells(0, 0, kScreenCols) + cells(1, 0, kScreenCols);
    EXPECT_EQ(echo.substr(0, length + 1), text + " ") << length << " bytes";
  }

  // In an editor nothing is sent.
  openStringsEditor(fake::window);
  fakeport::reset();
  handleKeyDown(kKeyF1);
  sendFunctionString(fake::window, kKeyF9);
  EXPECT_TRUE(fakeport::transmits.empty());
}

TEST_F(KeyboardTest, HomeEndDeleteOnlyInTheEditors) {
  setString(workArea->strings.f, 0, "abc");
  fake::take();
  for (uint32_t key : {kKeyHome, kKeyEnd, kKeyDelete}) handleKeyDown(key);
  EXPECT_TRUE(fakeport::transmits.empty());
  EXPECT_TRUE(fake::calls().empty());

  openStringsEditor(fake::window);
  handleKeyDown(kKeyEnd);
  EXPECT_EQ(grid.cursorColumn, 9);
  handleKeyDown(kKeyHome);
  EXPECT_EQ(grid.cursorColumn, 6);
  handleKeyDown(kKeyDelete);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(workArea->strings.f.slots[0]), 2), "bc");
  EXPECT_EQ(workArea->strings.f.lengths[0], 2);
  // Home and End pass the frozen check; Delete does not look at it.
  state.frozen = 1;
  handleKeyDown(kKeyEnd);
  EXPECT_EQ(state.frozen, 0);
  EXPECT_EQ(grid.cursorColumn, 6);
}

TEST_F(KeyboardTest, RateStepping) {
  struct Case {
    uint32_t rate;
    uint8_t index;
    uint32_t key;
    uint32_t newRate;
    uint8_t newIndex;
    bool reopened;
  } cases[] = {
      {9600, 7, kKeyLeft, 115200 / 13, 7, true},
      {115200 / 13, 7, kKeyLeft, 115200 / 14, 7, true},
      {115200 / 13, 7, kKeyUp, 14400, 8, true},
      {9600, 7, kKeyRight, 115200 / 11, 7, true},
      {57600, 12, kKeyRight, 115200, 12, true},
      {80000, 12, kKeyRight, 115200, 12, true},  // above 57600: straight to the top
      {115200, 13, kKeyRight, 115200, 13, false},
      {110, 0, kKeyRight, 110, 0, true},  // the same rate again, reopened all the same
      {150, 1, kKeyRight, 150, 1, true},
      {300, 2, kKeyRight, 300, 2, true},
      {115200, 13, kKeyLeft, 57600, 13, true},
      {2, 0, kKeyLeft, 1, 0, true},
      {1, 0, kKeyLeft, 1, 0, false},
      {1, 0, kKeyRight, 115200 / 115199, 0, true},
      {115200, 13, kKeyUp, 115200, 13, false},
      {110, 0, kKeyDown, 110, 0, false},
      {9600, 7, kKeyDown, 4800, 6, true},
      {57600, 12, kKeyUp, 115200, 13, true},
  };
  for (const Case& c : cases) {
    settings.baudRate = c.rate;
    settings.baudIndex = c.index;
    fakeport::reset();
    fake::take();
    handleKeyDown(c.key);
    std::string what = std::to_string(c.rate) + " key " + std::to_string(c.key);
    EXPECT_EQ(settings.baudRate, c.newRate) << what;
    EXPECT_EQ(settings.baudIndex, c.newIndex) << what;
    EXPECT_EQ(fakeport::reopenCalls, c.reopened ? 1 : 0) << what;
    if (c.reopened) {
      EXPECT_NE(fake::windowText().find("COM1  " + std::to_string(c.newRate) + "-"),
                std::string::npos)
          << what;
    } else {
      EXPECT_TRUE(fake::calls().empty()) << what;
    }
  }
  // While frozen the arrows still step and reopen; the display stays frozen.
  settings.baudRate = 9600;
  updateTitle(TITLE_FROZEN);
  fakeport::reset();
  handleKeyDown(kKeyLeft);
  EXPECT_EQ(fakeport::reopenCalls, 1);
  EXPECT_EQ(state.frozen, 1);
  // In an editor the arrows move the cursor instead.
  state.frozen = 0;
  openStringsEditor(fake::window);
  fakeport::reset();
  handleKeyDown(kKeyDown);
  EXPECT_EQ(fakeport::reopenCalls, 0);
  EXPECT_EQ(grid.cursorRow, 5);
}

TEST_F(KeyboardTest, AltCodeArithmetic) {
  const uint32_t kp = kKeyNumpad0;
  struct Case {
    std::vector<uint32_t> keys;
    uint8_t sent;
  } cases[] = {
      {{kp + 6, kp + 5}, 0x41},
      {{'4', '1'}, 0x41},
      {{kp + 2, kp + 5, kp + 6}, 0},
      {{kp + 2, kp + 7}, 27},
      {{'F', 'F'}, 0xFF},
      {{'F', 'F', 'F'}, 0xFF},  // only the last two digits stay
      {{kp + 1, 'A'}, 26},  // mixed: 1 x 16 + 10
      {{kp + 1, kp + 2, kp + 3, 'F'}, (123 * 16 + 15) % 256},
      {{'Q'}, 0},  // no digit
      {{'G', '7'}, 7},
      {{kKeyF1, '9'}, 9},
  };
  for (const Case& c : cases) {
    fakeport::reset();
    altWith(c.keys);
    EXPECT_EQ(fakeport::transmits, (Transmits{{c.sent}})) << "sent " << int(c.sent);
    EXPECT_EQ(altCode, 0);
  }
}

TEST_F(KeyboardTest, AltKeyUsedAcrossCommandsAndDigits) {
  const uint32_t kp = kKeyNumpad0;
  // A command: the Alt release after it sends nothing; the digits before it carry over.
  altWith({kp + 6, 'I'});
  EXPECT_TRUE(fakeport::transmits.empty());
  EXPECT_EQ(altKeyUsed, 0);
  EXPECT_EQ(altCode, 6);
  altWith({kp + 5});
  EXPECT_EQ(fakeport::transmits, (Transmits{{65}}));
  // A digit after a command in the same Alt press: the release sends again.
  fakeport::reset();
  altWith({'I', kp + 7});
  EXPECT_EQ(fakeport::transmits, (Transmits{{7}}));
  // Alt pressed and released alone arrives as a system key release of Alt: nothing.
  fakeport::reset();
  handleAltKey(kKeyAlt);
  EXPECT_EQ(altKeyUsed, 0);
  EXPECT_TRUE(fakeport::transmits.empty());
  // A command clears altKeyUsed with whatever key comes up next; an ordinary key release
  // with altKeyUsed 0 does nothing.
  handleAltKey('I');
  handleAltRelease(fake::window, 'A');
  EXPECT_EQ(altKeyUsed, 0);
  handleAltRelease(fake::window, 'A');
  EXPECT_TRUE(fakeport::transmits.empty());
  // In an editor the composed byte is stored, not sent.
  openStringsEditor(fake::window);
  altWith({kp + 1, kp + 3});
  EXPECT_TRUE(fakeport::transmits.empty());
  EXPECT_EQ(workArea->strings.f.lengths[0], 1);
  EXPECT_EQ(workArea->strings.f.slots[0][0], 13);
}

TEST_F(KeyboardTest, AltSpaceAndAltH) {
  typed('q');
  state.receivedCount = 3;
  altWith({kKeySpace});
  EXPECT_EQ(workArea->textPlane[0], ' ');
  EXPECT_EQ(state.receivedCount, 0u);
  EXPECT_TRUE(fakeport::transmits.size() == 1);

  altWith({'H'});
  EXPECT_EQ(state.screenMode, HEX);
  EXPECT_EQ(settings.displayMode, ASCII);
  typed('q');
  state.receivedCount = 3;
  altWith({'H'});
  EXPECT_EQ(state.screenMode, ASCII);
  EXPECT_EQ(workArea->textPlane[0], ' ');
  EXPECT_EQ(state.receivedCount, 0u);

  // HEX selected, or an editor shown: Alt+H does nothing, not even clear.
  settings.displayMode = HEX;
  state.screenMode = HEX;
  typed('q');
  altWith({'H'});
  EXPECT_EQ(workArea->textPlane[0], 'q');
  settings.displayMode = ASCII;
  openStringsEditor(fake::window);
  altWith({'H'});
  EXPECT_EQ(state.screenMode, STRINGS_EDITOR);
  // Alt+Space leaves an editor without arming the pairs.
  setString(workArea->strings.r, 0, "R");
  setString(workArea->strings.a, 0, "A");
  rebuildMatchStates();
  workArea->strings.a.lengths[0] = 0;
  openResponsesEditor(fake::window);
  editorArrowKey(kKeyDown);
  handleKeyByte(fake::window, 'A', TYPED);
  altWith({kKeySpace});
  EXPECT_EQ(state.screenMode, ASCII);
  EXPECT_EQ(workArea->matchStates[0], 0);  // as it was before: armed earlier, not rebuilt
  // A pair disabled at the last rebuild and completed in the editor stays disabled: only Esc
  // arms it (a rebuild here would arm it).
  setString(workArea->strings.r, 1, "S");
  workArea->strings.a.lengths[1] = 0;
  rebuildMatchStates();
  ASSERT_EQ(workArea->matchStates[1], kMatchDisabled);
  openResponsesEditor(fake::window);
  for (int i = 0; i < 3; ++i) editorArrowKey(kKeyDown);  // A2
  handleKeyByte(fake::window, 'B', TYPED);
  ASSERT_EQ(workArea->strings.a.lengths[1], 1);
  altWith({kKeySpace});
  EXPECT_EQ(state.screenMode, ASCII);
  EXPECT_EQ(workArea->matchStates[1], kMatchDisabled);
}

TEST_F(KeyboardTest, AltLoadAndSave) {
  fs::path file = dir / "TEST.INI";
  // A missing file: the message, nothing changed, no reopening.
  setString(workArea->strings.f, 0, "keep");
  settings.baudRate = 19200;
  settings.baudIndex = 9;
  altWith({'L'});
  EXPECT_EQ(messages(), std::vector<std::string>{"ILLEGAL CONFIGURATION FILE"});
  EXPECT_EQ(fakeport::reopenCalls, 0);
  EXPECT_EQ(workArea->strings.f.lengths[0], 4);
  EXPECT_EQ(settings.baudRate, 19200u);
  EXPECT_TRUE(fakeport::transmits.empty());

  // A file without its header: the same.
  {
    std::ofstream out(file, std::ios::binary);
    out << "Baud = 4800\r\n";
  }
  fake::take();
  altWith({'L'});
  EXPECT_EQ(messages(), std::vector<std::string>{"ILLEGAL CONFIGURATION FILE"});
  EXPECT_EQ(settings.baudRate, 19200u);

  // Alt+S: written, nothing shown; then Alt+L of a changed file applies it and reopens.
  fake::take();
  altWith({'S'});
  EXPECT_TRUE(messages().empty());
  EXPECT_NE(readFile(file).find("\r\nBaud = 19200\r\n"), std::string::npos);
  EXPECT_NE(readFile(file).find("\r\nF1 = 6B656570"), std::string::npos);
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << "\r\nBaud = 300\r\n";
  }
  altWith({'L'});
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(fakeport::reopenCalls, 1);
  EXPECT_EQ(settings.baudRate, 300u);
  EXPECT_NE(fake::windowText().find("COM1  300-"), std::string::npos);
  EXPECT_TRUE(fakeport::transmits.empty());

  // Loaded while an editor is shown: the loaded display mode, the editor's text left as it is.
  openStringsEditor(fake::window);
  altWith({'L'});
  EXPECT_EQ(state.screenMode, ASCII);  // the file's Mode line
  EXPECT_EQ(cells(3, 0, 11), "F1 = [keep]");

  // A save that cannot write says so.
  snprintf(workArea->configPath, kPathCapacity, "%s",
           (dir / "no-such-folder" / "TEST.INI").c_str());
  altWith({'S'});
  EXPECT_EQ(messages(), std::vector<std::string>{"CANNOT WRITE CONFIGURATION FILE"});
  EXPECT_TRUE(fakeport::transmits.empty());
}

TEST_F(KeyboardTest, AltXEndsTheProgram) {
  handleAltKey('X');
  EXPECT_EQ(fake::endProgramCalls, 1);
  EXPECT_EQ(altKeyUsed, 1);
  handleAltRelease(fake::window, kKeyAlt);
  EXPECT_TRUE(fakeport::transmits.empty());
}

}  // namespace
