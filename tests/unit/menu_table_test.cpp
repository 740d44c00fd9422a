// The native program's menu table against the Win32 program's resource script: the same bar,
// titles, items, command numbers and separators; and the check-mark groups of menuSelect.
#include "app/menu_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/resource.h"

namespace {

// "TITLE" for a popup, "  TEXT id" for its items, "  -" for a separator, "TITLE id" for an
// item of the bar itself: the menu as a list of lines, from either source.
std::vector<std::string> menuOfTable() {
  std::vector<std::string> lines;
  for (int p = 0; p < kMenuBarCount; ++p) {
    const MenuPopup& popup = kMenuBar[p];
    if (popup.items == nullptr) {
      lines.push_back(std::string(popup.title) + " " + std::to_string(popup.command));
      continue;
    }
    lines.push_back(popup.title);
    for (int q = 0; q < popup.count; ++q) {
      const MenuEntry& entry = popup.items[q];
      lines.push_back(entry.id == 0 ? "  -"
                                    : "  " + std::string(entry.text) + " " +
                                          std::to_string(entry.id));
    }
  }
  return lines;
}

std::vector<std::string> menuOfScript(const std::string& script) {
  const std::map<std::string, int> names = {
      {"CMD_RECORD", CMD_RECORD}, {"CMD_LOAD_CONFIGURATION", CMD_LOAD_CONFIGURATION},
      {"CMD_SAVE_CONFIGURATION", CMD_SAVE_CONFIGURATION}, {"CMD_EXIT", CMD_EXIT},
      {"CMD_DTR", CMD_DTR}, {"CMD_RTS", CMD_RTS}, {"CMD_STATUS", CMD_STATUS},
      {"CMD_STRINGS", CMD_STRINGS}, {"CMD_RESPONSES", CMD_RESPONSES}, {"CMD_HELP", CMD_HELP},
      {"CMD_ABOUT", CMD_ABOUT}};
  auto number = [&](const std::string& id) {
    auto found = names.find(id);
    return found != names.end() ? std::to_string(found->second) : id;
  };
  std::vector<std::string> lines;
  std::istringstream in(script);
  std::string line;
  bool inMenu = false;
  int depth = 0;
  const std::regex popup(R"re(^\s*POPUP\s+"([^"]*)")re");
  const std::regex item(R"re(^\s*MENUITEM\s+"([^"]*)"\s*,\s*(\w+))re");
  const std::regex separator(R"re(^\s*MENUITEM\s+SEPARATOR)re");
  std::smatch m;
  while (std::getline(in, line)) {
    if (!inMenu) {
      inMenu = line.rfind("IDR_MAIN_MENU MENU", 0) == 0;
      continue;
    }
    if (std::regex_search(line, m, popup)) {
      lines.push_back(m[1]);
    } else if (std::regex_search(line, m, separator)) {
      lines.push_back("  -");
    } else if (std::regex_search(line, m, item)) {
      lines.push_back((depth > 1 ? "  " : "") + std::string(m[1]) + " " + number(m[2]));
    } else if (std::regex_search(line, std::regex(R"re(^\s*BEGIN\b)re"))) {
      ++depth;
    } else if (std::regex_search(line, std::regex(R"re(^\s*END\b)re"))) {
      if (--depth == 0) break;
    }
  }
  return lines;
}

TEST(MenuTable, IsTheMenuOfTheResourceScript) {
  // This file lies in tests/unit of the source tree (CMake compiles it by its full path).
  std::string here = __FILE__;
  std::string root = here.substr(0, here.rfind("tests/unit/"));
  std::ifstream file(root + "src/app/talvo.rc");
  ASSERT_TRUE(file) << "talvo.rc not found";
  std::stringstream script;
  script << file.rdbuf();
  std::vector<std::string> fromScript = menuOfScript(script.str());
  ASSERT_GT(fromScript.size(), 60u) << "the script's menu was not read";
  EXPECT_EQ(menuOfTable(), fromScript);
}

TEST(MenuTable, SelectMovesTheMarkWithinItsGroupAndRefusesGrayedItems) {
  memset(menuState, 0, sizeof menuState);
  // DATA: data bits 0..3, separator, parity 5..9, separator, stop bits 11..12.
  menuCheck(MENU_DATA, 0, true);
  menuCheck(MENU_DATA, 5, true);
  menuCheck(MENU_DATA, 11, true);
  EXPECT_EQ(menuSelect(40037), MENU_DATA * 256 + 7);  // EVEN PARITY
  EXPECT_EQ(menuState[MENU_DATA][5], 0);
  EXPECT_EQ(menuState[MENU_DATA][7], MENU_CHECKED);
  EXPECT_EQ(menuState[MENU_DATA][0], MENU_CHECKED) << "the data bits group is its own";
  EXPECT_EQ(menuState[MENU_DATA][11], MENU_CHECKED) << "the stop bits group is its own";

  // A grayed port is refused and changes nothing; a grayed item keeps its mark.
  menuCheck(MENU_PORT, 0, true);
  menuGray(MENU_PORT, 2, true);
  EXPECT_EQ(menuSelect(40003), 0xFFFF);
  EXPECT_EQ(menuState[MENU_PORT][0], MENU_CHECKED);
  menuCheck(MENU_PORT, 2, true);
  EXPECT_EQ(menuSelect(40002), MENU_PORT * 256 + 1);
  EXPECT_EQ(menuState[MENU_PORT][0], 0);
  EXPECT_EQ(menuState[MENU_PORT][2], MENU_CHECKED | MENU_GRAYED);
  EXPECT_EQ(menuSelect(12345), 0xFFFF);
  EXPECT_EQ(menuFind(CMD_STATUS), 6 * 256 + 255);
  memset(menuState, 0, sizeof menuState);
}

}  // namespace
