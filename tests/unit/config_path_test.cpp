// Where the configuration lives: pointer-file and default paths from the program's own path,
// the pointer file's last line taken as written, and the pointer file as written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/config_path.h"
#include "support/fake_seam.h"

namespace fs = std::filesystem;

namespace {

class ConfigPathTest : public ::testing::Test {
 protected:
  TestWorkArea area;
  fs::path dir;

  void SetUp() override {
    char pattern[] = "/tmp/talvo-path-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs resolveConfigPath for a program in the test folder with a pointer file holding
  // `pointer`, and returns the configuration path it chose.
  std::string resolveWithPointer(const std::string& pointer) {
    fake::commandLine = "\"" + (dir / "TALVO.EXE").string() + "\" -x";
    {
      std::ofstream out(dir / "TALVO.CFG", std::ios::binary | std::ios::trunc);
      out << pointer;
    }
    workArea->configPath[0] = '\0';
    resolveConfigPath();
    return workArea->configPath;
  }
  std::string defaultPath() const { return (dir / "TALVO.INI").string(); }
};

TEST_F(ConfigPathTest, PathsFromTheProgramsOwnPath) {
  struct Case {
    const char* commandLine;
    const char* pointer;
    const char* configuration;
  } cases[] = {
      {"\"C:\\TOOLS\\TERM.EXE\"", "C:\\TOOLS\\TERM.CFG", "C:\\TOOLS\\TERM.INI"},
      {"\"C:\\TOOLS\\TERM.EXE\" /A \"B.C\" D.E", "C:\\TOOLS\\TERM.CFG", "C:\\TOOLS\\TERM.INI"},
      {"\"C:\\MY.TOOLS\\TERM.EXE\"", "C:\\MY.TOOLS\\TERM.CFG", "C:\\MY.TOOLS\\TERM.INI"},
      {"\"C:\\CFGTOOLS\\TERM.EXE\"", "C:\\CFGTOOLS\\TERM.CFG", "C:\\CFGTOOLS\\TERM.INI"},
      {"\"C:\\TOOLS\\TERM\"", "C:\\TOOLS\\TERM.CFG", "C:\\TOOLS\\TERM.INI"},
      {"\"C:\\MY.TOOLS\\TERM\"", "C:\\MY.TOOLS\\TERM.CFG", "C:\\MY.TOOLS\\TERM.INI"},
      {"TERM.EXE", "TERM.CFG", "TERM.INI"},
      {"C:\\TOOLS\\TERM.EXE ARG.TXT", "C:\\TOOLS\\TERM.CFG", "C:\\TOOLS\\TERM.INI"},
      {"  \"C:\\TOOLS\\TERM.EXE\"", "C:\\TOOLS\\TERM.CFG", "C:\\TOOLS\\TERM.INI"},
      {"\"Z:\\home\\me\\.local\\bin\\talvo.exe\"", "Z:\\home\\me\\.local\\bin\\talvo.CFG",
       "Z:\\home\\me\\.local\\bin\\talvo.INI"},
      {"\"C:\\Program Files\\Talvo\\TALVO.EXE\" x", "C:\\Program Files\\Talvo\\TALVO.CFG",
       "C:\\Program Files\\Talvo\\TALVO.INI"},
      {"\"C:\\TOOLS\\TERM.TAR.EXE\"", "C:\\TOOLS\\TERM.TAR.CFG", "C:\\TOOLS\\TERM.TAR.INI"},
      {"\"C:\\TOOLS\\TERM.EXE", "C:\\TOOLS\\TERM.CFG", "C:\\TOOLS\\TERM.INI"},  // quote unclosed
  };
  for (const Case& c : cases) {
    fake::commandLine = c.commandLine;
    workArea->configPath[0] = '\0';
    resolveConfigPath();
    EXPECT_STREQ(workArea->workPath, c.pointer) << c.commandLine;
    EXPECT_STREQ(workArea->configPath, c.configuration) << c.commandLine;
  }
}

TEST_F(ConfigPathTest, VeryLongProgramPathIsBounded) {
  fake::commandLine = "\"C:\\" + std::string(700, 'd') + "\\TERM.EXE\"";
  workArea->configPath[0] = '\0';
  resolveConfigPath();
  std::string pointer = workArea->workPath;
  std::string configuration = workArea->configPath;
  EXPECT_EQ(pointer.size(), 512u);
  EXPECT_EQ(pointer.substr(508), ".CFG");
  EXPECT_EQ(configuration.size(), 512u);
  EXPECT_EQ(configuration.substr(508), ".INI");
}

TEST_F(ConfigPathTest, AConfigurationPathAlreadySetIsKept) {
  fake::commandLine = "\"" + (dir / "TALVO.EXE").string() + "\"";
  {
    std::ofstream out(dir / "TALVO.CFG", std::ios::binary);
    out << "/elsewhere/OTHER.INI";
  }
  strcpy(workArea->configPath, "/chosen/LAB.INI");
  resolveConfigPath();
  EXPECT_STREQ(workArea->configPath, "/chosen/LAB.INI");
  EXPECT_EQ(std::string(workArea->workPath), (dir / "TALVO.CFG").string());
}

TEST_F(ConfigPathTest, PointerFileLastLineTakenAsWritten) {
  struct Case {
    std::string content;
    std::string expected;  // "" for the default path
  } cases[] = {
      {"C:\\Data Files\\lab.ini", "C:\\Data Files\\lab.ini"},
      {"C:\\first.ini\r\nD:\\second.ini", "D:\\second.ini"},
      {"C:\\first.ini\r\nD:\\second.ini\r\n", "D:\\second.ini"},
      {"C:\\first.ini\nD:\\second.ini\n", "D:\\second.ini"},
      {"C:\\lab.ini\r\n\r\n", ""},
      {"C:\\lab.ini\r\n   \r\n", ""},
      {"  \t C:\\My Lab\\a b.ini \t \r\n", "C:\\My Lab\\a b.ini"},
      {"", ""},
      {"\r\n", ""},
      {std::string("C:\\a.ini\0junk", 13), "C:\\a.ini"},
      {std::string(512, 'p'), std::string(512, 'p')},
      {std::string(513, 'p'), ""},
      {std::string(1000, 'p') + "\r\nC:\\after.ini", "C:\\after.ini"},
      {"C:\\after.ini\r\n" + std::string(1000, 'p'), ""},
      // Only a file of at most 1024 bytes is a pointer file, whatever its lines.
      {std::string(1014, '\n') + "C:\\a b.ini", "C:\\a b.ini"},
      {std::string(1015, '\n') + "C:\\a b.ini", ""},
      {std::string(5000, 'p') + "\r\nC:\\after.ini", ""},
  };
  for (const Case& c : cases) {
    std::string got = resolveWithPointer(c.content);
    std::string expected = c.expected.empty() ? defaultPath() : c.expected;
    EXPECT_EQ(got, expected) << "pointer file of " << c.content.size() << " bytes: \""
                             << c.content.substr(0, 60) << "\"";
  }
  // No pointer file at all: the default beside the program.
  fs::remove(dir / "TALVO.CFG");
  workArea->configPath[0] = '\0';
  resolveConfigPath();
  EXPECT_EQ(std::string(workArea->configPath), defaultPath());
}

// A pointer file that is a device or huge is never read to its end: start-up goes on with the
// default path (it once read /dev/zero for good, and a 4 GB file for minutes).
TEST_F(ConfigPathTest, DevicesAndHugeFilesAreNoPointerFiles) {
  fake::commandLine = "\"" + (dir / "TALVO.EXE").string() + "\"";
  fs::path pointer = dir / "TALVO.CFG";
  for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
    fs::remove(pointer);
    fs::create_symlink(device, pointer);
    workArea->configPath[0] = '\0';
    resolveConfigPath();
    EXPECT_EQ(std::string(workArea->configPath), defaultPath()) << device;
  }
  // 4 GB, all of it a hole but its last line, which names a file.
  fs::remove(pointer);
  {
    std::ofstream out(pointer, std::ios::binary);
    out.seekp((4LL << 30) - 9);
    out << "\nC:\\x.ini";
  }
  ASSERT_EQ(fs::file_size(pointer), static_cast<uintmax_t>(4LL << 30));
  workArea->configPath[0] = '\0';
  resolveConfigPath();
  EXPECT_EQ(std::string(workArea->configPath), defaultPath());
}

TEST_F(ConfigPathTest, PointerFileHoldsExactlyTheConfigurationPath) {
  fake::commandLine = "\"" + (dir / "TALVO.EXE").string() + "\"";
  strcpy(workArea->configPath, "C:\\Data Files\\Lab Setup.ini");
  resolveConfigPath();
  ASSERT_TRUE(writePointerFile());
  std::ifstream in(dir / "TALVO.CFG", std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "C:\\Data Files\\Lab Setup.ini");

  // The next start finds the same path, spaces and case included.
  workArea->configPath[0] = '\0';
  resolveConfigPath();
  EXPECT_STREQ(workArea->configPath, "C:\\Data Files\\Lab Setup.ini");

  // Rewriting replaces the old content.
  strcpy(workArea->configPath, "X.INI");
  ASSERT_TRUE(writePointerFile());
  EXPECT_EQ(fs::file_size(dir / "TALVO.CFG"), 5u);
}

// The pointer file keeps the ANSI code page's bytes for a path that code page spells (here the
// double's Latin-1), and holds any other path as UTF-8 behind the UTF-8 mark; both read back
// as the same path text.
TEST_F(ConfigPathTest, PointerFileBytesForAnyPath) {
  fake::commandLine = "\"" + (dir / "TALVO.EXE").string() + "\"";
  const std::string mark = "\xEF\xBB\xBF";
  struct Case {
    std::string path;   // path text, UTF-8
    std::string bytes;  // the pointer file
  } cases[] = {
      {"C:\\Lab\\a.ini", "C:\\Lab\\a.ini"},
      {"C:\\\xC3\x84 \xC3\xBC \xC3\xB1\\a.ini", "C:\\\xC4 \xFC \xF1\\a.ini"},  // Ä ü ñ
      {"C:\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x83\x86\\a.ini",      // 日本語 テ
       mark + "C:\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x83\x86\\a.ini"},
  };
  for (const Case& c : cases) {
    strcpy(workArea->configPath, c.path.c_str());
    resolveConfigPath();
    ASSERT_TRUE(writePointerFile()) << c.path;
    std::ifstream in(dir / "TALVO.CFG", std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), c.bytes) << c.path;
    workArea->configPath[0] = '\0';
    resolveConfigPath();
    EXPECT_EQ(std::string(workArea->configPath), c.path);
  }
  // The mark covers the whole file: its last line counts, as UTF-8. Without the mark, bytes
  // that look like UTF-8 are still code-page characters.
  EXPECT_EQ(resolveWithPointer(mark + "C:\\x.ini\r\nC:\\\xC3\x84.ini"), "C:\\\xC3\x84.ini");
  EXPECT_EQ(resolveWithPointer("C:\\\xC3\x84.ini"), "C:\\\xC3\x83\xC2\x84.ini");
  // A path whose text would not fit 512 bytes means the default.
  EXPECT_EQ(resolveWithPointer(std::string(300, '\xC4')), defaultPath());
  EXPECT_EQ(resolveWithPointer(mark + std::string(512, 'p')), std::string(512, 'p'));
  EXPECT_EQ(resolveWithPointer(mark + std::string(513, 'p')), defaultPath());
}

TEST_F(ConfigPathTest, PointerFileFailuresAreTold) {
  fake::commandLine = "\"" + (dir / "TALVO.EXE").string() + "\"";
  strcpy(workArea->configPath, "C:\\LAB.INI");
  resolveConfigPath();
  fake::failCreate = true;
  EXPECT_FALSE(writePointerFile());
  fake::failCreate = false;
  fake::failWriteAfter = 3;
  EXPECT_FALSE(writePointerFile());
  fake::failWriteAfter = -1;
  fake::commandLine = "\"" + (dir / "missing" / "TALVO.EXE").string() + "\"";
  resolveConfigPath();
  EXPECT_FALSE(writePointerFile());
}

}  // namespace
