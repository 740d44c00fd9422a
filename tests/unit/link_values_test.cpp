// What the native serial link computes without a device: the order of device names, the COM
// table, the --port option, the labels, the rates with a constant, and the unmarking of input
// marked with PARMRK.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "serial/link_values.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each family sorts as a block before the numbers count, so ttyACM1 comes before ttyS0. Within a
// family, runs of digits compare by value, which puts ttyS3 before ttyS10. ttySAC0 shares the ttyS
// prefix and lands behind its numbered names.
TEST(LinkValuesTest, DeviceNamesSortFamilyByFamilyInVersionOrder) {
  std::vector<std::string> names = {"ttyS10", "ttyACM1", "ttyS2",   "ttyUSB10", "ttyS0",
                                    "ttyUSB2", "ttyACM0", "ttyS1",  "ttyUSB0",  "ttyS02x",
                                    "ttyS100", "ttyS3",   "ttySAC0"};
  // std::sort needs a strict order, so the comparison must return false for two equal names.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return deviceNameBefore(a.c_str(), b.c_str());
  });
  // As `ls /dev/ttyUSB* | sort -V`, then ttyACM*, then ttyS*.
  const std::vector<std::string> expected = {"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0",
                                             "ttyACM1", "ttyS0",   "ttyS1",    "ttyS2",
                                             "ttyS02x", "ttyS3",   "ttyS10",   "ttyS100",
                                             "ttySAC0"};
  EXPECT_EQ(names, expected);
}

TEST(LinkValuesTest, FamiliesAndVersionOrderEdges) {
  const struct {
    const char* name;
    int group;
  } groups[] = {{"ttyUSB0", 0}, {"ttyACM7", 1}, {"ttyS0", 2}, {"ttyUSB", -1},
                {"ttyS", -1},   {"tty0", -1},   {"pts", -1},  {"ttySAC2", 2}};
  // A family prefix with nothing after it belongs to no family and gives -1, while ttySAC2 counts
  // as ttyS although a letter follows the prefix.
  for (const auto& g : groups) EXPECT_EQ(deviceNameGroup(g.name), g.group) << g.name;
  EXPECT_TRUE(versionBefore("ttyS9", "ttyS10"));
  EXPECT_FALSE(versionBefore("ttyS10", "ttyS9"));
  EXPECT_TRUE(versionBefore("ttyS", "ttyS0"));
  EXPECT_FALSE(versionBefore("ttyS1", "ttyS1"));
  EXPECT_TRUE(versionBefore("ttyS1", "ttyS1a"));
  EXPECT_TRUE(versionBefore("ttyS1a", "ttyS2"));
  // Both numbers are too large for 64 bits, so a comparison that converted the digits to an
  // integer would overflow here.
  EXPECT_TRUE(versionBefore("x99999999999999999999", "x100000000000000000000"));
  // A name of no family sorts last, although its group is -1 and 'c' comes before 't'.
  EXPECT_TRUE(deviceNameBefore("ttyS99", "console"));
}

// The int in given is a zero-based table index, so 1 stands for COM2.
struct TableCase {
  const char* name;
  std::vector<std::pair<int, std::string>> given;
  std::vector<std::string> found;
  std::vector<std::string> expected;  // COM1.. ; the rest empty
};

TEST(LinkValuesTest, TheTableKeepsGivenPathsAndFillsTheRestInOrder) {
  // This path fills the capacity by itself and leaves no room for the terminating zero.
  std::string tooLong(kPortPathCapacity, 'x');
  const TableCase cases[] = {
      {"devices only", {}, {"/dev/ttyUSB0", "/dev/ttyS0"}, {"/dev/ttyUSB0", "/dev/ttyS0"}},
      {"the instrument on COM1 shifts the devices up",
       {{0, "/tmp/sim/devA"}},
       {"/dev/ttyUSB0", "/dev/ttyS0"},
       {"/tmp/sim/devA", "/dev/ttyUSB0", "/dev/ttyS0"}},
      {"given paths in the middle",
       {{1, "/x"}, {3, "/y"}},
       {"/a", "/b", "/c"},
       {"/a", "/x", "/b", "/y", "/c"}},
      {"empty and too long paths are left out", {}, {"", tooLong, "/a"}, {"/a"}},
      {"nothing at all", {}, {}, {}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    PortTable table;
    // The junk shows whether fillPortTable writes every entry not given, the empty ones included.
    // The given flags must then be cleared by hand, since a junk byte would read as set.
    memset(&table, 'J', sizeof table);
    for (int n = 0; n < kPortCount; ++n) table.given[n] = 0;
    for (const auto& [index, path] : c.given) {
      strcpy(table.paths[index], path.c_str());
      table.given[index] = 1;
    }
    std::vector<const char*> found;
    for (const std::string& f : c.found) found.push_back(f.c_str());
    // With /x given at index 1 and /y at 3, the found paths /a, /b and /c go to the free indexes
    // 0, 2 and 4.
    fillPortTable(&table, found.data(), static_cast<int>(found.size()));
    for (int n = 0; n < kPortCount; ++n) {
      std::string want = n < static_cast<int>(c.expected.size()) ? c.expected[n] : "";
      EXPECT_EQ(std::string(table.paths[n]), want) << "COM" << n + 1;
    }
  }
}

// Twenty devices are offered for sixteen entries, and the last four are dropped.
TEST(LinkValuesTest, SixteenNumbersAtMost) {
  PortTable table;
  memset(&table, 0, sizeof table);
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("/dev/ttyS" + std::to_string(i));
  // The pointers are taken once names is complete, because a growing vector moves its strings and
  // would leave earlier pointers dangling.
  std::vector<const char*> found;
  for (const std::string& f : names) found.push_back(f.c_str());
  fillPortTable(&table, found.data(), 20);
  EXPECT_STREQ(table.paths[0], "/dev/ttyS0");
  EXPECT_STREQ(table.paths[15], "/dev/ttyS15");
}

// The text counts ports from 1 and the index from 0. The path starts after the first '=', so a
// later one belongs to it, as in /tmp/a=b.
TEST(LinkValuesTest, PortOptions) {
  const struct {
    const char* text;
    bool ok;
    int index;
    const char* path;
  } cases[] = {
      {"COM1=/dev/ttyUSB0", true, 0, "/dev/ttyUSB0"},
      {"COM16=/tmp/a=b", true, 15, "/tmp/a=b"},
      {"COM3=relative/path", true, 2, "relative/path"},
      {"COM0=/dev/x", false, 0, nullptr},
      {"COM17=/dev/x", false, 0, nullptr},
      {"COM01=/dev/x", false, 0, nullptr},
      {"COM1=", false, 0, nullptr},
      {"COM1", false, 0, nullptr},
      {"com1=/dev/x", false, 0, nullptr},
      {"COM=/dev/x", false, 0, nullptr},
      {"COM100=/dev/x", false, 0, nullptr},
      {"COM1 =/dev/x", false, 0, nullptr},
  };
  for (const auto& c : cases) {
    uint8_t index = 99;
    const char* path = nullptr;
    EXPECT_EQ(parsePortOption(c.text, &index, &path), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(index, c.index) << c.text;
    EXPECT_STREQ(path, c.path) << c.text;
  }
  // The slash and kPortPathCapacity - 2 letters make a path one short of the capacity, which fits
  // with its terminating zero. One more letter must be refused.
  std::string longest = "COM2=/" + std::string(kPortPathCapacity - 2, 'p');
  uint8_t index;
  const char* path;
  EXPECT_TRUE(parsePortOption(longest.c_str(), &index, &path));
  longest += "p";
  EXPECT_FALSE(parsePortOption(longest.c_str(), &index, &path));
}

TEST(LinkValuesTest, Labels) {
  EXPECT_STREQ(deviceLabel("/dev/ttyUSB0"), "ttyUSB0");
  EXPECT_STREQ(deviceLabel("/dev/pts/3"), "pts/3");
  EXPECT_STREQ(deviceLabel("/tmp/sim/devA"), "/tmp/sim/devA");
  // The /dev/ prefix is dropped only when something follows it, so the label of a path that isn't
  // empty never becomes empty.
  EXPECT_STREQ(deviceLabel("/dev/"), "/dev/");
  EXPECT_STREQ(deviceLabel(""), "");
}

TEST(LinkValuesTest, RatesWithAConstant) {
  EXPECT_EQ(standardRateIndex(50), 0);
  EXPECT_EQ(standardRateIndex(9600), 12);
  EXPECT_EQ(standardRateIndex(115200), 16);
  // The highest rate sits in the last entry, and 4000001 just above it must give -1 rather than
  // the nearest index.
  EXPECT_EQ(standardRateIndex(4000000), kStandardRateCount - 1);
  for (uint32_t other : {0u, 12800u, 14400u, 28800u, 76800u, 250000u, 4000001u})
    EXPECT_EQ(standardRateIndex(other), -1) << other;
  EXPECT_TRUE(std::is_sorted(standardRates, standardRates + kStandardRateCount));
}

// With PARMRK the driver sends 0xFF 0x00 before a byte received with an error, and doubles a
// genuine 0xFF.
struct MarkCase {
  const char* name;
  std::vector<Bytes> reads;  // what the driver hands over, read by read
  Bytes line;                // what the line carried
  uint32_t marks;
};

// The byte after 0xFF 0x00 is taken as data whatever its value. In 0xFF 0x00 0xFF 0xFF 0xFF the
// first three bytes give one marked 0xFF, and the remaining pair gives a plain one.
TEST(LinkValuesTest, MarkedInputUnmarksAcrossReads) {
  const MarkCase cases[] = {
      {"plain bytes", {{'a', 'b', 0, 0x7F}}, {'a', 'b', 0, 0x7F}, 0},
      {"a doubled 0xFF", {{'a', 0xFF, 0xFF, 'b'}}, {'a', 0xFF, 'b'}, 0},
      {"a doubled 0xFF split between reads", {{'a', 0xFF}, {0xFF, 'b'}}, {'a', 0xFF, 'b'}, 0},
      {"a byte with an error", {{'x', 0xFF, 0x00, 'Q', 'y'}}, {'x', 'Q', 'y'}, 1},
      {"an error split at each place", {{0xFF}, {0x00}, {'Q'}}, {'Q'}, 1},
      {"a break", {{0xFF, 0x00, 0x00}}, {0x00}, 1},
      {"an error on a 0xFF byte", {{0xFF, 0x00, 0xFF, 0xFF, 0xFF}}, {0xFF, 0xFF}, 1},
      {"two errors", {{0xFF, 0x00, 'a', 0xFF, 0x00, 'b'}}, {'a', 'b'}, 2},
      {"0xFF and something else", {{0xFF, 'z'}}, {0xFF, 'z'}, 0},
      {"a held 0xFF then something else", {{'a', 0xFF}, {'z'}}, {'a', 0xFF, 'z'}, 0},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One state serves all reads of a case, since a sequence can begin in one read and end in a
    // later one.
    MarkedInput state{0};
    uint32_t marks = 0;
    Bytes line;
    for (const Bytes& read : c.reads) {
      // The output needs one byte more than the input: after a held 0xFF, reading just 'z' yields
      // both 0xFF and 'z'.
      Bytes out(read.size() + 1, 0xEE);
      size_t n = unmarkInput(&state, read.data(), read.size(), out.data(), &marks);
      ASSERT_LE(n, read.size() + 1);
      line.insert(line.end(), out.begin(), out.begin() + static_cast<long>(n));
    }
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(marks, c.marks);
    // Each case ends on a complete sequence, so nothing may be left held.
    EXPECT_EQ(state.held, 0);
  }
}

}  // namespace
