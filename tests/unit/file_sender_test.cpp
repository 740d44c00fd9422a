// The paced sender: a chunk only into an empty transmit queue, the chunk size by the rate, the
// whole file in order, the progress title, Stop sending, no port, a frozen display.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/file_sender.h"
#include "serial/port.h"
#include "settings/settings.h"
#include "support/fake_port.h"
#include "support/fake_seam.h"

namespace fs = std::filesystem;

namespace {

// The title begins with one blank before the program's title, so it can't be mistaken for the
// summary title, which has none.
std::string sendingTitle(const std::string& rest) {
  return std::string(" ") + programTitle + "    Sending " + rest;
}

// The title expected once a send has ended or been stopped. Only the rate is a parameter because
// it is the only setting in this title that these tests change.
std::string summaryTitle(const char* rate = "9600") {
  std::string title = std::string(programTitle) + "                COM1  " + rate + "-N-8-1        ";
  return title + "DTR = OFF, RTS = OFF";
}

// The device is slower than the sender: each transmit leaves its bytes queued (behind a write
// in flight) until the test lets the device take them (drained()).
void queueFills() { fakeport::room = kTransmitQueue - 1; }

// Each test drives the sender by hand, one sendTick() at a time, against the fake port. Once a
// transmit has happened, queueFills keeps the queue one byte short of empty, so nothing more goes
// until a test resets the room.
class FileSenderTest : public ::testing::Test {
 protected:
  // Empties the queue and runs one step. The first transmit calls queueFills, so a second chunk in
  // the same step finds no empty queue: one call sends at most one chunk.
  void drainedTick() {
    fakeport::room = kTransmitQueue;
    sendTick();
  }
  TestWorkArea area;
  fs::path dir;
  // The bytes of the file makeFile wrote last, to compare with everythingSent().
  std::vector<uint8_t> content;

  void SetUp() override {
    fakeport::reset();
    fakeport::onTransmit = queueFills;
    char pattern[] = "/tmp/talvo-sender-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  // Some tests end with a send still running, so it is stopped before its file's folder is
  // removed.
  void TearDown() override {
    stopSend();
    fs::remove_all(dir);
  }
  std::string makeFile(const std::string& name, size_t size) {
    content.resize(size);
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 1. A lost,
    // repeated or swapped chunk therefore shows up in the comparison.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(size));
    return path;
  }
  // Joins the transmits in order; the chunk bounds are lost, so tests of chunk sizes look at
  // fakeport::transmits itself.
  std::vector<uint8_t> everythingSent() {
    std::vector<uint8_t> all;
    for (const auto& t : fakeport::transmits) all.insert(all.end(), t.begin(), t.end());
    return all;
  }
};

// At ten bits a byte the quota is rate / 40: 9600 gives 240. It is kept within 64 to 4096, so 110
// (2 bytes) is raised and 1000000 (25000 bytes) is cut. One queued byte is enough to make it 0.
TEST(SenderPacingTest, AChunkGoesOnlyIntoAnEmptyQueueAndHoldsAQuarterSecondOfTheRate) {
  struct Case {
    uint32_t room, rate, quota;
  } cases[] = {
      {kTransmitQueue, 9600, 240},       {kTransmitQueue, 115200, 2880},
      {kTransmitQueue, 110, 64},         {kTransmitQueue, 1000000, 4096},
      {kTransmitQueue - 1, 115200, 0},   {0, 115200, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sendQuota(c.room, kTransmitQueue, c.rate), c.quota) << c.room << " " << c.rate;
}

TEST(SenderPacingTest, TheTitleCountsWholeKilobytesSentOfTheRoundedUpTotal) {
  char title[257];
  sendTitleText("DATA.BIN", 12 * 1024 + 1023, 40 * 1024, title, sizeof title);
  EXPECT_EQ(std::string(title), sendingTitle("DATA.BIN: 12 of 40 KB"));
  sendTitleText("A", 0, 100, title, sizeof title);
  EXPECT_EQ(std::string(title), sendingTitle("A: 0 of 1 KB"));
  sendTitleText("A", 204800, 204800, title, sizeof title);
  EXPECT_EQ(std::string(title), sendingTitle("A: 200 of 200 KB"));
  // A size of 40 leaves 39 characters and the terminating null.
  sendTitleText(std::string(300, 'N').c_str(), 0, 1, title, 40);
  EXPECT_EQ(std::string(title).size(), 39u) << "cut to the buffer";
}

TEST_F(FileSenderTest, TheWholeFileGoesInOrderInChunksOnlyWhileTheQueueIsEmpty) {
  settings.baudRate = 115200;
  ASSERT_TRUE(startFileSend(makeFile("dump.bin", 10000).c_str()));
  EXPECT_TRUE(sendRunning());
  EXPECT_EQ(fake::windowText(), sendingTitle("dump.bin: 0 of 10 KB"));

  fakeport::room = kTransmitQueue - 1;  // something queued: nothing may go
  sendTick();
  sendTick();
  EXPECT_TRUE(fakeport::transmits.empty());

  drainedTick();
  ASSERT_EQ(fakeport::transmits.size(), 1u) << "one chunk into an empty queue, then it is full";
  EXPECT_EQ(fakeport::transmits[0].size(), 2880u);
  EXPECT_EQ(fake::windowText(), sendingTitle("dump.bin: 2 of 10 KB"));
  int ticks = 1;
  // The limit of 100 makes a sender that never finishes fail the test instead of hanging it.
  while (sendRunning() && ticks < 100) {
    drainedTick();
    ++ticks;
  }
  EXPECT_FALSE(sendRunning());
  // The step that sends the last 1360 bytes also ends the send; no further empty step is needed.
  EXPECT_EQ(ticks, 4) << "2880 + 2880 + 2880 + 1360";
  EXPECT_EQ(everythingSent(), content);
  EXPECT_EQ(fake::windowText(), summaryTitle("115200"));
  EXPECT_EQ(sendProgress(), 10000u);
}

TEST_F(FileSenderTest, AChunkThatGoesStraightIntoAWriteLetsOneMoreQueueInTheSameStep) {
  settings.baudRate = 9600;
  fakeport::onTransmit = nullptr;  // a fast device: the queue stays empty
  ASSERT_TRUE(startFileSend(makeFile("fast", 1000).c_str()));
  sendTick();
  // The queue still counts as empty after the second chunk, so it is the step itself that stops at
  // two: 2 x 240 = 480 of the 1000 bytes.
  EXPECT_EQ(fakeport::transmits.size(), 2u);
  EXPECT_EQ(everythingSent().size(), 480u);
}

TEST_F(FileSenderTest, StopSendingEndsItAtOnceAndTheSummaryComesBack) {
  settings.baudRate = 9600;
  ASSERT_TRUE(startFileSend(makeFile("big", 100000).c_str()));
  for (int i = 0; i < 5; ++i) drainedTick();
  EXPECT_EQ(everythingSent().size(), 5 * 240u);
  stopSend();
  EXPECT_FALSE(sendRunning());
  EXPECT_EQ(fake::windowText(), summaryTitle());
  drainedTick();
  EXPECT_EQ(everythingSent().size(), 5 * 240u);
}

TEST_F(FileSenderTest, WithNoPortOpenTheSendWaitsAndGoesOnWhenThePortIsBack) {
  ASSERT_TRUE(startFileSend(makeFile("w", 100).c_str()));
  fakeport::open = false;
  for (int i = 0; i < 5; ++i) drainedTick();
  EXPECT_TRUE(fakeport::transmits.empty());
  EXPECT_TRUE(sendRunning());
  fakeport::open = true;
  // All 100 bytes fit in one chunk, so a single step completes the file, with nothing lost or
  // skipped while the port was closed.
  drainedTick();
  EXPECT_EQ(everythingSent(), content);
}

TEST_F(FileSenderTest, AFrozenDisplayKeepsItsTitleWhileTheSendGoesOn) {
  settings.baudRate = 9600;
  ASSERT_TRUE(startFileSend(makeFile("f", 5000).c_str()));
  updateTitle(TITLE_FROZEN);
  std::string frozen = fake::windowText();
  drainedTick();
  drainedTick();
  EXPECT_EQ(fake::windowText(), frozen);
  EXPECT_EQ(everythingSent().size(), 480u);
  state.frozen = 0;
  drainedTick();
  // By now 720 bytes are gone, still 0 whole KB: the title is written again after the freeze
  // although its count has not changed.
  EXPECT_EQ(fake::windowText(), sendingTitle("f: 0 of 5 KB"));
}

TEST_F(FileSenderTest, AFileThatDoesNotOpenStartsNothingAndTheNameIsAfterTheLastSeparator) {
  EXPECT_FALSE(startFileSend((dir / "missing").string().c_str()));
  EXPECT_FALSE(sendRunning());
  std::string path = makeFile("x.txt", 3);
  // A Windows path: the name is what follows the last backslash.
  fs::create_directory(dir / "a\\b");
  // Here the backslash is an ordinary character in a folder name, so the path ends in a\b/c.bin.
  // Cutting at the backslash alone would show b/c.bin; the title must show c.bin.
  std::string odd = (dir / "a\\b" / "c.bin").string();
  fs::copy_file(path, odd);
  ASSERT_TRUE(startFileSend(odd.c_str()));
  EXPECT_EQ(fake::windowText(), sendingTitle("c.bin: 0 of 1 KB"));
}

}  // namespace
