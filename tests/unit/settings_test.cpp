// Lookups, text helpers and the title line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/settings.h"
#include "support/fake_seam.h"

namespace {

// A new fixture object is made for each test, so area is constructed before the test body and
// destroyed after it.
class SettingsTest : public ::testing::Test {
 protected:
  TestWorkArea area;
};

// COM1 is the beginning of COM10, and COM of every port name, so a match on a prefix would give
// wrong indexes. Case counts too, and an empty name is not found.
TEST_F(SettingsTest, IndexOfNameMatchesWholeNamesOnly) {
  struct Case {
    const char* list;
    const char* name;
    uint8_t expected;
  } cases[] = {
      {portNames, "COM1", 0},        {portNames, "COM10", 9},     {portNames, "COM16", 15},
      {portNames, "COM17", kNotFound}, {portNames, "COM", kNotFound}, {portNames, "", kNotFound},
      {parityNames, "NONE", 0},      {parityNames, "none", kNotFound}, {parityNames, "SPACE", 4},
      {displayModeNames, "PRINTER", 3}, {displayModeNames, "HEX-", kNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(indexOfName(c.list, c.name), c.expected) << "name \"" << c.name << "\"";
  }
}

TEST_F(SettingsTest, NameAtIndexPlacesTheEntryOrAnEmptyLine) {
  struct Case {
    const char* list;
    uint8_t index;
    bool found;
    const char* text;
  } cases[] = {
      {portNames, 0, true, "COM1"},          {portNames, 9, true, "COM10"},
      {portNames, 15, true, "COM16"},        {portNames, 16, false, ""},
      {portNames, 255, false, ""},           {displayModeNames, 3, true, "PRINTER"},
      {displayModeNames, 6, false, ""},      {parityNames, 4, true, "SPACE"},
  };
  for (const Case& c : cases) {
    // The old text shows that a miss really writes an empty line: with index 16, one past COM16,
    // "junk" must be gone.
    strcpy(workArea->scratchLine, "junk");
    EXPECT_EQ(nameAtIndex(c.list, c.index), c.found) << "index " << int(c.index);
    EXPECT_STREQ(workArea->scratchLine, c.text) << "index " << int(c.index);
  }
}

TEST_F(SettingsTest, IndexOfValueInBothWidths) {
  EXPECT_EQ(indexOfValue(rateTable, kRateCount, 9600), 7);
  EXPECT_EQ(indexOfValue(rateTable, kRateCount, 110), 0);
  EXPECT_EQ(indexOfValue(rateTable, kRateCount, 115200), 13);
  EXPECT_EQ(indexOfValue(rateTable, kRateCount, 100), kNotFound);
  // 75136 has the same low 16 bits as 9600, so a comparison cut to 16 bits would wrongly answer 7.
  // The rates are compared in full, while the data bits below are compared by their low byte: 263
  // is 256 + 7 and finds 7 at index 1.
  EXPECT_EQ(indexOfValue(rateTable, kRateCount, 9600 + 65536), kNotFound);
  EXPECT_EQ(indexOfValue(dataBitsTable, kDataBitsCount, 264), 0);  // low 8 bits are 8
  EXPECT_EQ(indexOfValue(dataBitsTable, kDataBitsCount, 263), 1);
  EXPECT_EQ(indexOfValue(dataBitsTable, kDataBitsCount, 5), 3);
  EXPECT_EQ(indexOfValue(dataBitsTable, kDataBitsCount, 9), kNotFound);
}

TEST_F(SettingsTest, CleanLineRemovesOnlyWhiteSpace) {
  // White space goes from the middle of a line as well, so "COM 3" becomes "COM3", while control
  // bytes such as 0x01 and 0x7F stay. The expected text is split into two literals because "\x01B"
  // would be read as one longer hex escape.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" Port = COM 3\r\n", "Port=COM3"}, {"\t\t", ""}, {"", ""},
      {"A\x01 B\x7F", "A\x01" "B\x7F"}, {"F1 = 0D 0A\n", "F1=0D0A"},
  };
  for (const Case& c : cases) {
    char text[64];
    strcpy(text, c.in);
    EXPECT_EQ(cleanLine(text), strlen(c.out));
    EXPECT_STREQ(text, c.out);
  }
  std::string longLine(400, 'x');
  longLine += "  ";
  // cleanLine edits its argument in place, so it gets a writable copy. The iterator range leaves
  // out the string's terminator, which is therefore added by hand.
  std::vector<char> buffer(longLine.begin(), longLine.end());
  buffer.push_back('\0');
  EXPECT_EQ(cleanLine(buffer.data()), 255);  // the count saturates, the text is cleaned whole
  EXPECT_EQ(strlen(buffer.data()), 400u);
}

TEST_F(SettingsTest, HexDigitValue) {
  for (int b = 0; b < 256; ++b) {
    // 255 marks a byte that is no hex digit and cannot be confused with a value from 0 to 15. The
    // three ranges below do not overlap, so at most one of them replaces it.
    uint8_t expected = 255;
    if (b >= '0' && b <= '9') expected = static_cast<uint8_t>(b - '0');
    if (b >= 'A' && b <= 'F') expected = static_cast<uint8_t>(b - 'A' + 10);
    if (b >= 'a' && b <= 'f') expected = static_cast<uint8_t>(b - 'a' + 10);
    EXPECT_EQ(hexDigitValue(static_cast<uint8_t>(b)), expected) << "byte " << b;
  }
}

TEST_F(SettingsTest, SummaryTitleWithTheDefaults) {
  updateTitle(TITLE_SUMMARY);
  std::string expected = std::string(programTitle) + std::string(16, ' ') + "COM1" +
                         std::string(2, ' ') + "9600-N-8-1" + std::string(8, ' ') +
                         "DTR = OFF, RTS = OFF";
  EXPECT_EQ(fake::windowText(), expected);
  // 24 for the program title, 16 spaces, 4 for COM1, 2 spaces, 10 for the line format, 8 spaces
  // and 20 for the two modem lines.
  EXPECT_EQ(expected.size(), 84u);
}

TEST_F(SettingsTest, SummaryLeavesTheScratchLineToItsUser) {
  // The reader thread sets the summary when a full recording stops; the window thread may be
  // in the middle of using the scratch line.
  strcpy(workArea->scratchLine, "Port = COM1");
  // Neither form may compose its text in the scratch line, so both are called before the check.
  updateTitle(TITLE_SUMMARY);
  updateTitle(TITLE_FROZEN);
  EXPECT_STREQ(workArea->scratchLine, "Port = COM1");
}

TEST_F(SettingsTest, SummaryTitleForms) {
  // Parity indexes 0 to 4 show as N, O, E, M, S and data bits indexes 0 to 3 as 8, 7, 6, 5. An
  // index beyond the table, such as 5 or 200, shows as N or 8. The rate is printed as a number, so
  // 115200 / 13 gives 8861 without being in the rate table.
  struct Case {
    uint8_t port;
    uint32_t rate;
    uint8_t parity, dataBits, stopBits;
    int dtr, rts;
    const char* tail;
  } cases[] = {
      {15, 115200, 4, 3, 1, 1, 0, "COM16  115200-S-5-2        DTR = ON, RTS = OFF"},
      {2, 300, 1, 1, 0, 0, 1, "COM3  300-O-7-1        DTR = OFF, RTS = ON"},
      {0, 9600, 2, 2, 0, 1, 1, "COM1  9600-E-6-1        DTR = ON, RTS = ON"},
      {0, 9600, 3, 0, 0, 0, 0, "COM1  9600-M-8-1        DTR = OFF, RTS = OFF"},
      {0, 9600, 5, 4, 0, 0, 0, "COM1  9600-N-8-1        DTR = OFF, RTS = OFF"},
      {0, 9600, 200, 200, 0, 0, 0, "COM1  9600-N-8-1        DTR = OFF, RTS = OFF"},
      {0, 115200 / 13, 0, 0, 0, 0, 0, "COM1  8861-N-8-1        DTR = OFF, RTS = OFF"},
  };
  for (const Case& c : cases) {
    settings.portIndex = c.port;
    settings.baudRate = c.rate;
    settings.parityIndex = c.parity;
    settings.dataBitsIndex = c.dataBits;
    settings.stopBitsIndex = c.stopBits;
    settings.dtrOn = c.dtr;
    settings.rtsOn = c.rts;
    updateTitle(TITLE_SUMMARY);
    EXPECT_EQ(fake::windowText(), std::string(programTitle) + std::string(16, ' ') + c.tail);
  }
  // DTR and RTS are still off from the last case, and OFF is the longer word. COM16 adds one
  // character and 115200 two to the 84 of the default title.
  settings.portIndex = 15;
  settings.baudRate = 115200;
  updateTitle(TITLE_SUMMARY);
  EXPECT_EQ(fake::windowText().size(), 87u);  // the longest summary
}

TEST_F(SettingsTest, FrozenAndComposedTitles) {
  state.frozen = 0;
  updateTitle(TITLE_FROZEN);
  EXPECT_EQ(fake::windowText(), std::string(programTitle) + std::string(16, ' ') +
                                    "COMMUNICATION FROZEN");
  EXPECT_EQ(state.frozen, 1);
  // A second call leaves the flag at 1: this form sets it and does not toggle it.
  updateTitle(TITLE_FROZEN);
  EXPECT_EQ(state.frozen, 1);

  // The composed form shows the scratch line exactly as it is, without the program title in front,
  // and leaves state.frozen alone.
  strcpy(workArea->scratchLine, "anything the caller composed");
  updateTitle(TITLE_COMPOSED);
  EXPECT_EQ(fake::windowText(), "anything the caller composed");
  EXPECT_EQ(state.frozen, 1);
  updateTitle(7);  // any other form behaves like the composed one
  EXPECT_EQ(fake::windowText(), "anything the caller composed");
}

// The total lengths 84 and 87 expected of the summaries above include these 24 characters.
TEST(ProgramTitle, IsTwentyFourCharacters) {
  EXPECT_EQ(std::string(programTitle), "       T A L V O   V2.11");
}

}  // namespace
