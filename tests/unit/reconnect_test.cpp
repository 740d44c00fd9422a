// The lost-port state: the title while waiting, when a try is due, the end of the waiting by
// an opening or by the user, and the re-armed matching.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "serial/reconnect.h"
#include "settings/settings.h"
#include "settings/work_area.h"
#include "strings/responses.h"
#include "support/fake_seam.h"

namespace {

std::string lostTitle(int com) {
  return std::string(" ") + programTitle + "    COMM PORT LOST: waiting for COM" +
         std::to_string(com);
}

std::string summaryTitle(int com) {
  return std::string(programTitle) + "                COM" + std::to_string(com) +
         "  9600-N-8-1        DTR = OFF, RTS = OFF";
}

class ReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endReconnect();  // the state outlives a test
    fake::milliseconds = 1000;
    fake::take();
  }
  void TearDown() override { endReconnect(); }
  TestWorkArea area;
};

TEST_F(ReconnectTest, LostTitleNamesThePort) {
  const struct {
    uint8_t index;
    const char* com;
  } cases[] = {{0, "COM1"}, {9, "COM10"}, {15, "COM16"}};
  for (const auto& c : cases) {
    char title[kScratchCapacity];
    lostPortTitleText(c.index, title, sizeof title);
    EXPECT_EQ(std::string(title), std::string(" ") + programTitle +
                                      "    COMM PORT LOST: waiting for " + c.com);
  }
  char shortBuffer[8];
  memset(shortBuffer, 'x', sizeof shortBuffer);
  lostPortTitleText(0, shortBuffer, sizeof shortBuffer);
  EXPECT_EQ(std::string(shortBuffer), std::string(" ") + std::string(programTitle).substr(0, 6));
}

TEST_F(ReconnectTest, WaitsTriesTwiceASecondAndEndsWhenThePortOpens) {
  settings.portIndex = 2;
  portWasLost(2);
  EXPECT_TRUE(reconnectWaiting());
  EXPECT_EQ(reconnectPortIndex(), 2);
  EXPECT_EQ(fake::windowText(), lostTitle(3));
  // Ticks that come too soon try nothing; one a little early (a coarse timer) still counts.
  for (uint32_t after : {0u, 100u, 449u}) {
    fake::milliseconds = 1000 + after;
    EXPECT_FALSE(reconnectDue()) << after << " ms after the loss";
  }
  fake::milliseconds = 1000 + 460;
  EXPECT_TRUE(reconnectDue());
  fake::take();
  reconnectTried(false);
  EXPECT_TRUE(reconnectWaiting());
  EXPECT_TRUE(fake::take().empty()) << "a failed try changed the title";
  // A summary asked for meanwhile (a DTR change, the end of a file send) keeps saying so.
  updateTitle(TITLE_SUMMARY);
  EXPECT_EQ(fake::windowText(), lostTitle(3));
  updateTitle(TITLE_FROZEN);
  EXPECT_EQ(fake::windowText(), std::string(programTitle) + std::string(16, ' ') +
                                    "COMMUNICATION FROZEN");
  state.frozen = 0;
  fake::take();
  // The next try is due an interval after the last one, not after the loss.
  fake::milliseconds = 1460 + 300;
  EXPECT_FALSE(reconnectDue());
  fake::milliseconds = 1460 + kReconnectInterval;
  EXPECT_TRUE(reconnectDue());
  // Many failed tries (a device gone for minutes) go on at the same pace.
  for (int i = 0; i < 1000; ++i) {
    reconnectTried(false);
    fake::milliseconds += kReconnectInterval;
    ASSERT_TRUE(reconnectDue()) << "try " << i;
  }
  reconnectTried(true);
  EXPECT_FALSE(reconnectWaiting());
  EXPECT_FALSE(reconnectDue());
  EXPECT_EQ(fake::windowText(), summaryTitle(3));
  // Once over, a late tick or report changes nothing.
  fake::take();
  reconnectTried(true);
  reconnectTried(false);
  EXPECT_FALSE(reconnectWaiting());
  EXPECT_TRUE(fake::take().empty());
}

TEST_F(ReconnectTest, TheClockWrappingDoesNotStopTheTries) {
  fake::milliseconds = 0xFFFFFF00u;
  portWasLost(0);
  fake::milliseconds = 0xFFFFFF00u + 200;  // wrapped past 0
  EXPECT_FALSE(reconnectDue());
  fake::milliseconds = 0xFFFFFF00u + kReconnectInterval;
  EXPECT_TRUE(reconnectDue());
}

TEST_F(ReconnectTest, TheUserEndsTheWaitingAtOnce) {
  EXPECT_FALSE(endReconnect()) << "ended a waiting that was not there";
  EXPECT_TRUE(fake::take().empty()) << "endReconnect with nothing to end made calls";
  portWasLost(0);
  EXPECT_EQ(fake::windowText(), lostTitle(1));
  settings.portIndex = 1;  // the user chose COM2
  EXPECT_TRUE(endReconnect());
  EXPECT_FALSE(reconnectWaiting());
  fake::milliseconds += 10 * kReconnectInterval;
  EXPECT_FALSE(reconnectDue()) << "a try after the user ended the waiting";
  EXPECT_EQ(fake::windowText(), summaryTitle(2));
  EXPECT_FALSE(endReconnect());
}

TEST_F(ReconnectTest, TheLossReArmsTheMatching) {
  auto& strings = workArea->strings;
  memset(&strings.r.lengths, 0, sizeof strings.r.lengths);
  memset(&strings.a.lengths, 0, sizeof strings.a.lengths);
  memcpy(strings.r.slots[0], "PING", 4);
  strings.r.lengths[0] = 4;
  memcpy(strings.a.slots[0], "PONG", 4);
  strings.a.lengths[0] = 4;
  rebuildMatchStates();
  workArea->matchStates[0] = 3;  // "PIN" came before the device went
  portWasLost(0);
  EXPECT_EQ(workArea->matchStates[0], 0) << "progress from before the loss was kept";
  for (int pair = 1; pair < kStringSlots; ++pair)
    EXPECT_EQ(workArea->matchStates[pair], kMatchDisabled) << "pair " << pair + 1;
}

}  // namespace
