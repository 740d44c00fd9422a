// The Load and Save Configuration commands behind their dialog (the extension rule, the
// previous path, what happens after the dialog, the pointer file), and the values the STATUS
// dialog shows and applies.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/status_options.h"
#include "settings/config_commands.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "support/fake_port.h"
#include "support/fake_seam.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

TEST(ConfigurationExtension, AddedOnlyWithTheIniFilterToANameWithoutADot) {
  struct Case {
    std::string path;
    uint8_t filter;
    std::string result;
  } cases[] = {
      {"C:\\LAB", 1, "C:\\LAB.INI"},
      {"C:\\LAB", 2, "C:\\LAB"},
      {"C:\\LAB.CFG", 1, "C:\\LAB.CFG"},
      {"C:\\LAB.", 1, "C:\\LAB."},
      {"LAB", 1, "LAB.INI"},
      // A dot in a folder name does not count.
      {"Z:\\home\\me\\.config\\talvo\\LAB", 1, "Z:\\home\\me\\.config\\talvo\\LAB.INI"},
      {"C:\\MY.DIR\\LAB", 1, "C:\\MY.DIR\\LAB.INI"},
      {"/tmp/a.b/LAB", 1, "/tmp/a.b/LAB.INI"},
      {"C:\\MY.DIR\\LAB.X", 1, "C:\\MY.DIR\\LAB.X"},
      {std::string(508, 'n'), 1, std::string(508, 'n') + ".INI"},
  };
  for (const Case& c : cases) {
    char path[kPathCapacity];
    snprintf(path, sizeof path, "%s", c.path.c_str());
    EXPECT_EQ(addConfigurationExtension(path, c.filter), 1) << c.path;
    EXPECT_EQ(std::string(path), c.result) << c.path << " filter " << int(c.filter);
  }
  // 509 characters cannot take the extension: refused, unchanged.
  char path[kPathCapacity];
  std::string tooLong(509, 'n');
  snprintf(path, sizeof path, "%s", tooLong.c_str());
  EXPECT_EQ(addConfigurationExtension(path, 1), 0);
  EXPECT_EQ(std::string(path), tooLong);
}

class ConfigCommandsTest : public ::testing::Test {
 protected:
  TestWorkArea area;
  fs::path dir;

  void SetUp() override {
    char pattern[] = "/tmp/talvo-commands-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fakeport::reset();
    fake::commandLine = "\"" + (dir / "TALVO.EXE").string() + "\"";
    setConfigPath(dir / "FIRST.INI");
    applyDefaultConfiguration();
  }
  void TearDown() override {
    fs::remove_all(dir);
    fakeport::reset();
  }
  static void setConfigPath(const fs::path& path) {
    snprintf(workArea->configPath, kPathCapacity, "%s", path.c_str());
  }
  fs::path pointerFile() const { return dir / "TALVO.CFG"; }
  // The user confirms `path` with `filter` in the next dialog.
  static void choose(const fs::path& path, uint8_t filter) {
    fake::configDialogPath = path.string();
    fake::configDialogFilter = filter;
  }
  static std::string settingsPicture() {
    char out[160];
    snprintf(out, sizeof out, "port %d baud %u data %d parity %d stop %d dtr %d crlf %d F1 %d",
             settings.portIndex, settings.baudRate, settings.dataBitsIndex, settings.parityIndex,
             settings.stopBitsIndex, settings.dtrOn, settings.crlfExecute,
             workArea->strings.f.lengths[0]);
    return out;
  }
};

TEST_F(ConfigCommandsTest, SaveWritesTheChosenFileAndThePointerFileNamesIt) {
  settings.baudIndex = 9;
  settings.baudRate = 19200;
  memcpy(workArea->strings.f.slots[0], "AT\r", 3);
  workArea->strings.f.lengths[0] = 3;
  // What a save to the path itself (as Alt+S) writes, for the byte-for-byte comparison.
  setConfigPath(dir / "EXPECTED.INI");
  ASSERT_EQ(saveConfiguration(), 1);
  std::string expected = readFile(dir / "EXPECTED.INI");
  setConfigPath(dir / "FIRST.INI");

  struct Case {
    const char* typed;
    uint8_t filter;
    const char* written;
  } cases[] = {{"LAB", 1, "LAB.INI"}, {"LAB", 2, "LAB"}, {"OWN.CFG", 1, "OWN.CFG"}};
  for (const Case& c : cases) {
    std::string before = workArea->configPath;
    choose(dir / c.typed, c.filter);
    EXPECT_EQ(configurationDialog(1), 1) << c.typed;
    EXPECT_EQ(fake::configDialogForSave, 1);
    EXPECT_EQ(fake::configDialogProposed, before) << "the dialog opens on the current path";
    EXPECT_EQ(readFile(dir / c.written), expected) << c.written;
    EXPECT_EQ(std::string(workArea->configPath), (dir / c.written).string());
    // Exactly the path: no line end, no NUL.
    EXPECT_EQ(readFile(pointerFile()), (dir / c.written).string()) << c.written;
  }
  EXPECT_FALSE(fs::exists(dir / "LAB.INI.INI"));
  EXPECT_EQ(fakeport::reopenCalls, 0);
}

TEST_F(ConfigCommandsTest, LoadAppliesTheFileReopensThePortAndRemembersIt) {
  writeFile(dir / "LAB.INI",
            "\r\n\t* TALVO CONFIGURATION LIST *\r\n\r\nBaud = 19200\r\nDTR = ON\r\nF1 = 41\r\n");
  choose(dir / "LAB", 1);
  fake::take();
  EXPECT_EQ(configurationDialog(0), 1);
  EXPECT_EQ(fake::configDialogForSave, 0);
  EXPECT_EQ(settings.baudRate, 19200u);
  EXPECT_EQ(settings.dtrOn, 1);
  EXPECT_EQ(workArea->strings.f.lengths[0], 1);
  EXPECT_EQ(fakeport::reopenCalls, 1);
  EXPECT_EQ(fake::settingsShownCalls, 1);  // the check marks follow the loaded settings
  EXPECT_EQ(readFile(pointerFile()), (dir / "LAB.INI").string());
  for (const SeamCall& call : fake::take()) EXPECT_NE(call.kind, SeamCall::MESSAGE);
}

// A failed choice changes nothing: settings and strings stay, configPath is the previous path
// again, the pointer file is not rewritten, and the message says why.
TEST_F(ConfigCommandsTest, FailedLoadOrSaveChangesNothing) {
  writeFile(dir / "NOHEADER.INI", "Baud = 300\r\nF1 = 4243\r\n");
  writeFile(pointerFile(), (dir / "FIRST.INI").string());
  settings.baudIndex = 12;
  settings.baudRate = 57600;
  memcpy(workArea->strings.f.slots[0], "AT", 2);
  workArea->strings.f.lengths[0] = 2;
  std::string picture = settingsPicture();

  struct Case {
    int forSave;
    fs::path chosen;
    uint8_t filter;
    const char* message;
  } cases[] = {
      {0, dir / "NOHEADER.INI", 1, "ILLEGAL CONFIGURATION FILE"},
      {0, dir / "MISSING", 1, "ILLEGAL CONFIGURATION FILE"},
      {0, std::string(509, 'n'), 1, "ILLEGAL CONFIGURATION FILE"},
      {1, dir / "NO" / "SUCH" / "FOLDER", 2, "CANNOT WRITE CONFIGURATION FILE"},
      {1, std::string(509, 'n'), 1, "CANNOT WRITE CONFIGURATION FILE"},
  };
  for (const Case& c : cases) {
    choose(c.chosen, c.filter);
    fake::take();
    EXPECT_EQ(configurationDialog(c.forSave), 0) << c.chosen;
    std::vector<SeamCall> calls = fake::take();
    ASSERT_EQ(calls.size(), 1u) << c.chosen << "\n" << describe(calls);
    EXPECT_EQ(calls[0].kind, SeamCall::MESSAGE);
    EXPECT_EQ(calls[0].text, c.message) << c.chosen;
    EXPECT_EQ(std::string(workArea->configPath), (dir / "FIRST.INI").string()) << c.chosen;
    EXPECT_EQ(readFile(pointerFile()), (dir / "FIRST.INI").string()) << c.chosen;
    EXPECT_EQ(settingsPicture(), picture) << c.chosen;
    EXPECT_EQ(fakeport::reopenCalls, 0);
    EXPECT_EQ(fake::settingsShownCalls, 0);
  }
  EXPECT_FALSE(fs::exists(dir / "NO"));
}

TEST_F(ConfigCommandsTest, CancelledOrRecordingDoesNothing) {
  std::string picture = settingsPicture();
  // Cancelled, even after the dialog wrote into the buffer: configPath keeps its value.
  fake::configDialogFilter = 0;
  fake::onConfigDialog = [] { snprintf(workArea->configPath, kPathCapacity, "%s", "C:\\TYPED"); };
  for (int forSave : {0, 1}) {
    fake::take();
    EXPECT_EQ(configurationDialog(forSave), 0);
    EXPECT_EQ(std::string(workArea->configPath), (dir / "FIRST.INI").string());
    EXPECT_TRUE(fake::take().empty());
  }
  EXPECT_EQ(fake::configDialogCalls, 2);

  // While recording, no dialog is shown at all and the capture buffer is left alone.
  fake::onConfigDialog = nullptr;
  choose(dir / "LAB", 1);
  state.recordingKind = 2;
  memset(workArea->recordBuffer, 0x5A, 600);
  for (int forSave : {0, 1}) EXPECT_EQ(configurationDialog(forSave), 0);
  state.recordingKind = 0;
  EXPECT_EQ(fake::configDialogCalls, 2);
  EXPECT_EQ(workArea->recordBuffer[0], 0x5A);
  EXPECT_EQ(workArea->recordBuffer[599], 0x5A);
  EXPECT_FALSE(fs::exists(dir / "LAB.INI"));
  EXPECT_FALSE(fs::exists(pointerFile()));
  EXPECT_EQ(settingsPicture(), picture);
}

TEST_F(ConfigCommandsTest, CountsAreShownInFull) {
  struct Case {
    uint32_t count;
    const char* shown;
  } cases[] = {{0, "0"}, {7, "7"}, {4294967295u, "4294967295"}, {2147483648u, "2147483648"}};
  for (const Case& c : cases) EXPECT_STREQ(formatCount(c.count), c.shown);
  EXPECT_STREQ(workArea->scratchLine, "2147483648");
}

TEST_F(ConfigCommandsTest, StatusOptionsApplied) {
  struct Case {
    StatusOptions chosen;
    bool portOpen;
    uint32_t errorsAfter;
  } cases[] = {
      {{1, 1, 1}, true, 0},   // Stop on error zeroes the count
      {{0, 0, 0}, true, 17},  // unticked: the count stays
      {{1, 0, 1}, true, 17},
      {{0, 1, 0}, true, 0},
      {{0, 0, 1}, false, 17},  // with no port open the port is opened (the fake leaves the count)
  };
  for (const Case& c : cases) {
    fakeport::reset();
    fakeport::open = c.portOpen;
    settings.crlfExecute = !c.chosen.crlfExecute;
    settings.stopOnError = !c.chosen.stopOnError;
    settings.releaseWhenMinimized = !c.chosen.releaseWhenMinimized;
    settings.portIndex = 3;
    state.errorCount = 17;
    applyStatusOptions(c.chosen);
    EXPECT_EQ(fakeport::openCalls, 0);  // not before the dialog has ended
    openPortIfClosed();
    StatusOptions now = currentStatusOptions();
    EXPECT_EQ(now.crlfExecute, c.chosen.crlfExecute);
    EXPECT_EQ(now.stopOnError, c.chosen.stopOnError);
    EXPECT_EQ(now.releaseWhenMinimized, c.chosen.releaseWhenMinimized);
    EXPECT_EQ(state.errorCount.load(), c.errorsAfter);
    EXPECT_EQ(fakeport::openCalls, c.portOpen ? 0 : 1);
    EXPECT_EQ(fakeport::closeCalls, 0);  // a plain open, no close before it
    EXPECT_TRUE(fakeport::open);
  }
}

}  // namespace
