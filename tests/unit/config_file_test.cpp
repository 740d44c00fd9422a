// The configuration file: the bytes written, every rule of the reader, failed loads changing
// nothing, truthful save results, hostile files, and loading against a running matcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/config_file.h"
#include "settings/settings.h"
#include "strings/responses.h"
#include "support/fake_seam.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

const char kHeaderLines[] = "\r\n\t* TALVO CONFIGURATION LIST *\r\n\r\n";

// Everything a load may change, for whole-picture comparisons.
struct Snapshot {
  TerminalSettings s;
  uint8_t screenMode;
  std::string strings[3][kStringSlots];
  uint8_t matchStates[kStringSlots];

  static Snapshot take() {
    Snapshot out;
    out.s = settings;
    out.screenMode = state.screenMode;
    const StringGroup* groups[] = {&workArea->strings.f, &workArea->strings.r,
                                   &workArea->strings.a};
    for (int g = 0; g < 3; ++g) {
      for (int n = 0; n < kStringSlots; ++n) {
        int length = groups[g]->lengths[n] > kStringCapacity ? 255 : groups[g]->lengths[n];
        if (length == 255) {
          out.strings[g][n] = "<length " + std::to_string(groups[g]->lengths[n]) + ">";
        } else {
          out.strings[g][n].assign(reinterpret_cast<const char*>(groups[g]->slots[n]), length);
        }
      }
    }
    memcpy(out.matchStates, workArea->matchStates, kStringSlots);
    return out;
  }
  bool operator==(const Snapshot& o) const { return describe() == o.describe(); }
  std::string describe() const {
    std::ostringstream out;
    out << "port " << int(s.portIndex) << " baud " << int(s.baudIndex) << "/" << s.baudRate
        << " data " << int(s.dataBitsIndex) << " parity " << int(s.parityIndex) << " stop "
        << int(s.stopBitsIndex) << " dtr " << s.dtrOn << " rts " << s.rtsOn << " display "
        << int(s.displayMode) << " crlf " << s.crlfExecute << " error " << s.stopOnError
        << " minimized " << s.releaseWhenMinimized << " screen " << int(screenMode) << "\n";
    const char letters[] = "FRA";
    for (int g = 0; g < 3; ++g) {
      for (int n = 0; n < kStringSlots; ++n) {
        if (strings[g][n].empty()) continue;
        out << letters[g] << n + 1 << " =";
        for (unsigned char c : strings[g][n]) {
          char hex[4];
          snprintf(hex, sizeof hex, " %02X", c);
          out << hex;
        }
        out << "\n";
      }
    }
    out << "states";
    for (uint8_t m : matchStates) out << " " << int(m);
    return out.str();
  }
};

void setString(StringGroup& group, int slot, const std::string& bytes) {
  memcpy(group.slots[slot], bytes.data(), bytes.size());
  group.lengths[slot] = static_cast<uint8_t>(bytes.size());
}

class ConfigFileTest : public ::testing::Test {
 protected:
  TestWorkArea area;
  fs::path dir;
  fs::path file;

  void SetUp() override {
    char pattern[] = "/tmp/talvo-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fake::commandLine = "\"" + (dir / "TALVO.EXE").string() + "\"";
    usePath(dir / "TEST.INI");
    applyDefaultConfiguration();
  }
  void TearDown() override { fs::remove_all(dir); }

  void usePath(const fs::path& path) {
    file = path;
    snprintf(workArea->configPath, kPathCapacity, "%s", path.c_str());
  }
  void writeConfig(const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // Non-default settings and strings, to see whether a load touched them.
  static void setSomethingElse() {
    settings.portIndex = 4;
    settings.baudIndex = 13;
    settings.baudRate = 115200;
    settings.parityIndex = 2;
    settings.dtrOn = 1;
    settings.crlfExecute = 0;
    settings.displayMode = ASCII;
    state.screenMode = RESPONSES_EDITOR;
    setString(workArea->strings.f, 0, "AT\r");
    setString(workArea->strings.r, 3, "OK");
    setString(workArea->strings.a, 3, "GO");
    rebuildMatchStates();
    workArea->matchStates[3] = 1;  // progress in the middle of R4
  }
};

TEST_F(ConfigFileTest, TheTwoHundredFiveByteExample) {
  setString(workArea->strings.f, 0, "\x41\x54\x0D");
  ASSERT_EQ(saveConfiguration(), 1);
  std::string expected = std::string(kHeaderLines) +
                         "Port = COM1\r\n"
                         "Baud = 9600\r\n"
                         "Data bits = 8\r\n"
                         "Parity = NONE\r\n"
                         "Stop bits = 1\r\n"
                         "DTR = OFF\r\n"
                         "RTS = OFF\r\n"
                         "Mode = HEX\r\n"
                         "CR/LF = Execute\r\n"
                         "Error = Count\r\n"
                         "Minimized = Active\r\n"
                         "F1 = 41540D\r\n";
  std::string written = readFile(file);
  EXPECT_EQ(written.size(), 205u);
  EXPECT_EQ(written, expected);
}

TEST_F(ConfigFileTest, EveryOtherValueAsWritten) {
  settings.portIndex = 15;
  settings.baudIndex = 13;
  settings.dataBitsIndex = 3;
  settings.parityIndex = 4;
  settings.stopBitsIndex = 1;
  settings.dtrOn = 1;
  settings.rtsOn = 1;
  state.screenMode = PRINTER;
  settings.crlfExecute = 0;
  settings.stopOnError = 1;
  settings.releaseWhenMinimized = 1;
  ASSERT_EQ(saveConfiguration(), 1);
  EXPECT_EQ(readFile(file), std::string(kHeaderLines) +
                                "Port = COM16\r\n"
                                "Baud = 115200\r\n"
                                "Data bits = 5\r\n"
                                "Parity = SPACE\r\n"
                                "Stop bits = 2\r\n"
                                "DTR = ON\r\n"
                                "RTS = ON\r\n"
                                "Mode = PRINTER\r\n"
                                "CR/LF = Don't execute\r\n"
                                "Error = STOP\r\n"
                                "Minimized = Release\r\n");
}

TEST_F(ConfigFileTest, StringLinesAndTheirLimits) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += static_cast<char>(i * 6);
  setString(workArea->strings.r, 8, forty);
  setString(workArea->strings.a, 0, std::string("\x00\xFF", 2));
  // A length above 112 is cut to 112 when written (the slot holds no more).
  memset(workArea->strings.f.slots[1], 0xEE, kStringCapacity);
  workArea->strings.f.lengths[1] = 200;
  ASSERT_EQ(saveConfiguration(), 1);
  EXPECT_EQ(workArea->strings.f.lengths[1], 112);
  std::string text = readFile(file);
  std::string tail = text.substr(text.find("Minimized = Active") + 18);
  std::string ee32;
  for (int i = 0; i < 32; ++i) ee32 += "EE";
  std::string r9a, r9b;
  for (int i = 0; i < 32; ++i) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", i * 6);
    r9a += hex;
  }
  for (int i = 32; i < 40; ++i) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", i * 6);
    r9b += hex;
  }
  EXPECT_EQ(tail, "\r\nF2 = " + ee32 + "\r\nF2 = " + ee32 + "\r\nF2 = " + ee32 + "\r\nF2 = " +
                      ee32.substr(0, 32) + "\r\nR9 = " + r9a + "\r\nR9 = " + r9b +
                      "\r\nA1 = 00FF\r\n");
}

TEST_F(ConfigFileTest, NoModeLineWhileAnEditorIsOpenAndAllEmptyStrings) {
  state.screenMode = STRINGS_EDITOR;
  settings.displayMode = SYMBOL;
  ASSERT_EQ(saveConfiguration(), 1);
  std::string text = readFile(file);
  EXPECT_EQ(text.find("Mode"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 20), "Minimized = Active\r\n");
  ASSERT_EQ(loadConfiguration(), 1);
  EXPECT_EQ(state.screenMode, HEX);
  EXPECT_EQ(settings.displayMode, HEX);
}

TEST_F(ConfigFileTest, SavedRateIsTheTableRateAtTheIndex) {
  settings.baudIndex = 7;
  settings.baudRate = 9600 / 13;  // stepped with LEFT
  ASSERT_EQ(saveConfiguration(), 1);
  EXPECT_NE(readFile(file).find("\r\nBaud = 9600\r\n"), std::string::npos);
}

TEST_F(ConfigFileTest, SingleLines) {
  using Change = std::function<void()>;
  auto f1 = [](const char* bytes, size_t n) {
    return [=] { setString(workArea->strings.f, 0, std::string(bytes, n)); };
  };
  struct Case {
    const char* line;
    Change change;
  } cases[] = {
      {"port = com3", [] { settings.portIndex = 2; }},
      {"Port = COM 3", [] { settings.portIndex = 2; }},
      {"Port = COM17", [] {}},
      {"F1 = 0D 0A", f1("\x0D\x0A", 2)},
      {"F1 = ABC", f1("\xAB", 1)},
      {"F1 = 4G41", [] {}},
      {"F1=A", [] {}},
      {"F1=", [] {}},
      {"DTR = NONE", [] { settings.dtrOn = 1; }},
      {"DTR = OFF", [] {}},
      {"RTS = on", [] { settings.rtsOn = 1; }},
      {"Stop bits = 3", [] { settings.stopBitsIndex = 1; }},
      {"Stop bits = -1", [] { settings.stopBitsIndex = 1; }},
      {"Stop bits = 0", [] {}},
      {"Stop bits = 1", [] {}},
      {"Data bits = 263", [] { settings.dataBitsIndex = 1; }},
      {"Data bits = 6", [] { settings.dataBitsIndex = 2; }},
      {"Data bits = 9", [] {}},
      {"Baud = 100", [] {}},
      {"Baud = 19200.5", [] { settings.baudIndex = 9, settings.baudRate = 19200; }},
      {"Baud = +115200", [] { settings.baudIndex = 13, settings.baudRate = 115200; }},
      {"Baud = 9600" "000000000000000000000000000000000000000000000000000000000000", [] {}},
      {"Baud = 4294976896", [] {}},  // 9600 + 2^32 does not wrap round onto 9600
      {"Baud =", [] {}},
      {"CR/LF = ", [] { settings.crlfExecute = 0; }},
      {"CR/LF = execute", [] {}},
      {"Parity = even", [] { settings.parityIndex = 2; }},
      {"Parity = NONE-ODD", [] {}},
      {"Mode = symbol", [] { state.screenMode = SYMBOL, settings.displayMode = SYMBOL; }},
      {"Mode = EDITOR", [] {}},
      {"Error = stop", [] { settings.stopOnError = 1; }},
      {"Error =", [] {}},
      {"Minimized = r", [] { settings.releaseWhenMinimized = 1; }},
      {"R1 = 4142", [] { setString(workArea->strings.r, 0, "AB"); }},  // no A1: not armed
      {"A9 = 41", [] { setString(workArea->strings.a, 8, "A"); }},
      {"F10 = 41", [] {}},
      {"PORT", [] {}},
      {"Port COM3", [] {}},
      {"= COM3", [] {}},
      {"Port = = COM3", [] {}},
      // A later line of a key whose every value sets it overrides an earlier one, also with
      // the value that reads as the default and with an empty value.
      {"Stop bits = 2\r\nStop bits = 1", [] {}},
      {"Stop bits = 1\r\nStop bits = 2", [] { settings.stopBitsIndex = 1; }},
      {"DTR = ON\r\nDTR = OFF", [] {}},
      {"DTR = ON\r\nDTR =", [] {}},
      {"RTS = ON\r\nRTS = OFF", [] {}},
      {"RTS = OFF\r\nRTS = ON", [] { settings.rtsOn = 1; }},
      {"Error = STOP\r\nError =", [] {}},
      {"Error = STOP\r\nError = Count", [] {}},
      {"Minimized = Release\r\nMinimized = Active", [] {}},
      {"Minimized = Release\r\nMinimized =", [] {}},
      {"CR/LF = Don't execute\r\nCR/LF = Execute", [] {}},
      {"CR/LF = Execute\r\nCR/LF =", [] { settings.crlfExecute = 0; }},
  };
  for (const Case& c : cases) {
    applyDefaultConfiguration();
    c.change();
    Snapshot expected = Snapshot::take();

    setSomethingElse();
    writeConfig(std::string(kHeaderLines) + c.line + "\r\n");
    ASSERT_EQ(loadConfiguration(), 1) << c.line;
    EXPECT_EQ(Snapshot::take().describe(), expected.describe()) << "line \"" << c.line << "\"";
  }
}

TEST_F(ConfigFileTest, StringLinesAddUpToTheSlot) {
  writeConfig(std::string(kHeaderLines) + "F1 = 41\r\nf1 = 42\r\nR2 = 58\r\nA2 = 59 5A\r\n");
  ASSERT_EQ(loadConfiguration(), 1);
  EXPECT_EQ(Snapshot::take().strings[0][0], "AB");
  EXPECT_EQ(workArea->matchStates[1], 0);  // R2 and A2: armed
  EXPECT_EQ(workArea->matchStates[0], kMatchDisabled);

  // 10,000 lines for one key: the first 112 bytes stay, the rest is dropped.
  std::string content = kHeaderLines;
  for (int i = 0; i < 10000; ++i) content += "F3 = 0102030405\r\n";
  writeConfig(content);
  ASSERT_EQ(loadConfiguration(), 1);
  std::string expected;
  for (int i = 0; i < 112; ++i) expected += static_cast<char>(1 + i % 5);
  EXPECT_EQ(Snapshot::take().strings[0][2], expected);
}

TEST_F(ConfigFileTest, WhereTheHeaderMayStand) {
  // Lower case, spaces between its words, in the last line without a line end: accepted, and
  // the lines before it apply.
  writeConfig("Port = COM5\r\nBaud = 300\r\nsome words Talvo  config uration list");
  ASSERT_EQ(loadConfiguration(), 1);
  EXPECT_EQ(settings.portIndex, 4);
  EXPECT_EQ(settings.baudRate, 300u);

  // LF-only line ends read the same.
  writeConfig("\n\t* TALVO CONFIGURATION LIST *\nPort = COM2\nF1 = 41\n");
  ASSERT_EQ(loadConfiguration(), 1);
  EXPECT_EQ(settings.portIndex, 1);
  EXPECT_EQ(Snapshot::take().strings[0][0], "A");

  // The header ending exactly at the 111th character of a piece is found; one character
  // further it is split over two pieces and the file is rejected.
  writeConfig(std::string(93, 'x') + "TALVOCONFIGURATION\r\nPort = COM3\r\n");
  EXPECT_EQ(loadConfiguration(), 1);
  EXPECT_EQ(settings.portIndex, 2);
  setSomethingElse();
  Snapshot before = Snapshot::take();
  writeConfig(std::string(94, 'x') + "TALVOCONFIGURATION\r\nPort = COM3\r\n");
  EXPECT_EQ(loadConfiguration(), 0);
  EXPECT_EQ(Snapshot::take().describe(), before.describe());
}

TEST_F(ConfigFileTest, LongLinesGoOnAsLinesOfTheirOwn) {
  // The second piece of a 120-character line starts with a key of its own.
  std::string line = "Baud = 300" + std::string(101, ' ') + "PORT=COM7";
  ASSERT_EQ(line.size(), 120u);
  writeConfig(std::string(kHeaderLines) + line + "\r\n");
  ASSERT_EQ(loadConfiguration(), 1);
  EXPECT_EQ(settings.portIndex, 6);
  EXPECT_EQ(settings.baudRate, 300u);
}

TEST_F(ConfigFileTest, FailedLoadChangesNothing) {
  setSomethingElse();
  Snapshot before = Snapshot::take();

  fs::remove(file);
  EXPECT_EQ(loadConfiguration(), 0);  // missing
  EXPECT_EQ(Snapshot::take().describe(), before.describe());

  writeConfig("Port = COM9\r\nF1 = 4142\r\nno header here\r\n");
  EXPECT_EQ(loadConfiguration(), 0);
  EXPECT_EQ(Snapshot::take().describe(), before.describe());

  writeConfig("");
  EXPECT_EQ(loadConfiguration(), 0);
  EXPECT_EQ(Snapshot::take().describe(), before.describe());

  usePath(dir);  // a folder cannot be read as a file
  EXPECT_EQ(loadConfiguration(), 0);
  EXPECT_EQ(Snapshot::take().describe(), before.describe());
}

// Only a regular file of at most 1 MiB is a configuration: a device named by mistake, or a huge
// file, is refused like a file without the header, and never read to its end.
TEST_F(ConfigFileTest, OnlyABoundedRegularFileIsAConfiguration) {
  setSomethingElse();
  Snapshot before = Snapshot::take();
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    usePath(device);
    EXPECT_EQ(loadConfiguration(), 0) << device;
    EXPECT_EQ(Snapshot::take().describe(), before.describe()) << device;
  }

  // The header at the top and a setting in the last line: 1 MiB is read, one byte more is not.
  usePath(dir / "TEST.INI");
  std::string last = "Baud = 300\r\n";
  std::string filler(kConfigurationLimit - strlen(kHeaderLines) - last.size(), 'x');
  for (size_t i = 100; i < filler.size(); i += 100) filler[i] = '\n';
  filler.back() = '\n';
  writeConfig(kHeaderLines + filler + last);
  ASSERT_EQ(fs::file_size(file), kConfigurationLimit);
  ASSERT_EQ(loadConfiguration(), 1);
  EXPECT_EQ(settings.baudRate, 300u);
  setSomethingElse();
  writeConfig(kHeaderLines + filler + "x" + last);
  EXPECT_EQ(loadConfiguration(), 0);
  EXPECT_EQ(Snapshot::take().describe(), before.describe());

  // 4 GB with the header at the top, a hole after it and a setting at its very end.
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << kHeaderLines;
    out.seekp((4LL << 30) - static_cast<long long>(last.size()));
    out << last;
  }
  ASSERT_EQ(fs::file_size(file), static_cast<uintmax_t>(4LL << 30));
  EXPECT_EQ(loadConfiguration(), 0);
  EXPECT_EQ(Snapshot::take().describe(), before.describe());
}

TEST_F(ConfigFileTest, SuccessfulLoadStartsFromTheDefaults) {
  setSomethingElse();
  writeConfig(std::string(kHeaderLines) + "Parity = ODD\r\n");
  ASSERT_EQ(loadConfiguration(), 1);
  applyDefaultConfiguration();
  settings.parityIndex = 1;
  Snapshot expected = Snapshot::take();
  setSomethingElse();
  ASSERT_EQ(loadConfiguration(), 1);
  EXPECT_EQ(Snapshot::take().describe(), expected.describe());
  EXPECT_EQ(settings.baudRate, 9600u);
  EXPECT_EQ(state.screenMode, HEX);  // an editor that was open is left by the mode read
}

TEST_F(ConfigFileTest, DefaultConfiguration) {
  setSomethingElse();
  applyDefaultConfiguration();
  EXPECT_EQ(settings.portIndex, 0);
  EXPECT_EQ(settings.baudIndex, 7);
  EXPECT_EQ(settings.baudRate, 9600u);
  EXPECT_EQ(settings.parityIndex, 0);
  EXPECT_EQ(settings.dtrOn, 0);
  EXPECT_EQ(settings.crlfExecute, 1);
  EXPECT_EQ(settings.displayMode, HEX);
  EXPECT_EQ(state.screenMode, HEX);
  for (int n = 0; n < kStringSlots; ++n) {
    EXPECT_EQ(workArea->strings.f.lengths[n], 0);
    EXPECT_EQ(workArea->matchStates[n], kMatchDisabled);
  }
}

TEST_F(ConfigFileTest, SaveThenLoadGivesEverythingBack) {
  std::mt19937 random(1234);
  for (int round = 0; round < 20; ++round) {
    settings.portIndex = static_cast<uint8_t>(random() % 16);
    settings.baudIndex = static_cast<uint8_t>(random() % kRateCount);
    settings.baudRate = rateTable[settings.baudIndex];
    settings.dataBitsIndex = static_cast<uint8_t>(random() % 4);
    settings.parityIndex = static_cast<uint8_t>(random() % 5);
    settings.stopBitsIndex = static_cast<uint8_t>(random() % 2);
    settings.dtrOn = static_cast<int>(random() % 2);
    settings.rtsOn = static_cast<int>(random() % 2);
    state.screenMode = static_cast<uint8_t>(random() % 4);
    settings.displayMode = state.screenMode;
    settings.crlfExecute = static_cast<int>(random() % 2);
    settings.stopOnError = static_cast<int>(random() % 2);
    settings.releaseWhenMinimized = static_cast<int>(random() % 2);
    StringGroup* groups[] = {&workArea->strings.f, &workArea->strings.r, &workArea->strings.a};
    for (StringGroup* group : groups) {
      for (int n = 0; n < kStringSlots; ++n) {
        int pick = static_cast<int>(random() % 6);
        int length = pick == 0 ? 0 : pick == 1 ? 112 : pick == 2 ? 32 : random() % 113;
        std::string bytes;
        for (int i = 0; i < length; ++i) bytes += static_cast<char>(random() % 256);
        setString(*group, n, bytes);
      }
    }
    rebuildMatchStates();
    Snapshot saved = Snapshot::take();
    ASSERT_EQ(saveConfiguration(), 1);
    applyDefaultConfiguration();
    ASSERT_EQ(loadConfiguration(), 1);
    ASSERT_EQ(Snapshot::take().describe(), saved.describe()) << "round " << round;
  }
}

TEST_F(ConfigFileTest, SaveReportsWhatReallyHappened) {
  usePath(dir / "no-such-folder" / "TEST.INI");
  EXPECT_EQ(saveConfiguration(), 0);
  EXPECT_FALSE(fs::exists(file));

  // Every write to /dev/full fails: the file "opens" but is not written.
  if (fs::exists("/dev/full")) {
    usePath("/dev/full");
    EXPECT_EQ(saveConfiguration(), 0);
  }
  EXPECT_TRUE(fake::calls().empty());  // the callers show the message, not the operation
  EXPECT_STREQ(kCannotWriteConfiguration, "CANNOT WRITE CONFIGURATION FILE");
}

TEST_F(ConfigFileTest, HostileFilesStayInsideTheBuffers) {
  std::mt19937 random(99);
  std::vector<std::string> files;
  // Binary junk with NULs, CRs and LFs, with the header somewhere in it.
  for (int i = 0; i < 20; ++i) {
    std::string junk;
    size_t size = random() % 5000;
    for (size_t k = 0; k < size; ++k) junk += static_cast<char>(random() % 256);
    junk.insert(random() % (junk.size() + 1), "\nTALVOCONFIGURATION\n");
    files.push_back(junk);
  }
  // Lines of any length, numbers with hundreds of digits, NULs inside lines.
  files.push_back(std::string(kHeaderLines) + std::string(100000, 'F') + "\r\n");
  files.push_back(std::string(kHeaderLines) + "Baud = " + std::string(400, '9') + "\r\n" +
                  "Stop bits = -" + std::string(300, '7') + "\r\nData bits = " +
                  std::string(500, '8') + "\r\n");
  files.push_back(std::string(kHeaderLines) + std::string("Port = COM3\0F1=4142", 19) +
                  "\r\nF2 = " + std::string(1000, 'A') + "\r\n");
  files.push_back(std::string(kHeaderLines) + std::string(5000, '=') + "\r\n" +
                  std::string(5000, '\0') + "\r\n" + std::string(3000, '-'));
  for (size_t i = 0; i < files.size(); ++i) {
    writeConfig(files[i]);
    ASSERT_EQ(loadConfiguration(), 1) << "file " << i;
    EXPECT_LT(settings.portIndex, kPortCount);
    EXPECT_LT(settings.baudIndex, kRateCount);
    EXPECT_LT(settings.dataBitsIndex, kDataBitsCount);
    EXPECT_LE(settings.parityIndex, 4);
    EXPECT_LE(state.screenMode, PRINTER);
    const StringGroup* groups[] = {&workArea->strings.f, &workArea->strings.r,
                                   &workArea->strings.a};
    for (const StringGroup* group : groups) {
      for (int n = 0; n < kStringSlots; ++n) ASSERT_LE(group->lengths[n], kStringCapacity);
    }
  }
  // The 400 nines are no rate; -777... is held at the lowest 32-bit number, whose low byte is
  // 0: one stop bit; the 500 eights are held at the highest, whose low byte 255 is no data bits.
  writeConfig(files[21]);
  ASSERT_EQ(loadConfiguration(), 1);
  EXPECT_EQ(settings.baudRate, 9600u);
  EXPECT_EQ(settings.stopBitsIndex, 0);
  EXPECT_EQ(settings.dataBitsIndex, 0);
  writeConfig(files[22]);
  ASSERT_EQ(loadConfiguration(), 1);
  EXPECT_EQ(settings.portIndex, 2);  // the NUL ends the line's text
  EXPECT_EQ(workArea->strings.f.lengths[0], 0);
  // The first piece holds 106 digits; the rest of the line is pieces without a key.
  EXPECT_EQ(workArea->strings.f.lengths[1], 53);
}

TEST_F(ConfigFileTest, DefaultPathBesideTheProgramWhenNoneIsSet) {
  workArea->configPath[0] = '\0';
  {
    std::ofstream out(dir / "TALVO.INI", std::ios::binary);
    out << kHeaderLines << "Port = COM12\r\n";
  }
  ASSERT_EQ(loadConfiguration(), 1);
  EXPECT_EQ(std::string(workArea->configPath), (dir / "TALVO.INI").string());
  EXPECT_EQ(settings.portIndex, 11);
}

// A reader matching all the time while files are loaded always sees strings and states that
// belong together: the load holds the matcher's lock while it rewrites them.
TEST_F(ConfigFileTest, ConcurrencyLoadAgainstTheMatcher) {
  fs::path fileA = dir / "A.INI";
  fs::path fileB = dir / "B.INI";
  {
    std::ofstream a(fileA, std::ios::binary);
    a << kHeaderLines << "R1 = 5859\r\nA1 = 414141\r\n";
    std::ofstream b(fileB, std::ios::binary);
    b << kHeaderLines << "R1 = 58\r\nA1 = 4242\r\nR2 = 59\r\nA2 = 43\r\n";
  }
  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  std::atomic<bool> wrong{false};
  std::thread reader([&] {
    while (!done.load()) {
      uint8_t answer[kStringCapacity];
      uint8_t length = 0;
      {
        std::lock_guard<std::mutex> hold(preparedStringsLock());
        workArea->receiveBuffer[0] = 0x58;
        workArea->receiveBuffer[1] = 0x59;
        uint8_t pair = matchResponses(2);
        if (pair < kStringSlots) {
          length = workArea->strings.a.lengths[pair];
          memcpy(answer, workArea->strings.a.slots[pair], length);
        }
      }
      if (length == 0) continue;
      ++answers;
      std::string got(reinterpret_cast<char*>(answer), length);
      if (got != "AAA" && got != "BB") wrong = true;
    }
  });
  // At least 200 loads, and on until the reader has answered often enough (or a generous
  // time has passed: a reader thread that never ran fails the test below).
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0;
       round < 200 || (answers.load() < 100 && std::chrono::steady_clock::now() < until);
       ++round) {
    usePath(round % 2 ? fileA : fileB);
    ASSERT_EQ(loadConfiguration(), 1);
  }
  done = true;
  reader.join();
  EXPECT_FALSE(wrong.load());
  EXPECT_GT(answers.load(), 0);
}

}  // namespace
