// The serial link's platform-neutral side: the values handed to the device, and the road of a
// received chunk (count, record, show, match, answer) with the port double.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "record/recorder.h"
#include "screen/grid.h"
#include "serial/line_settings.h"
#include "serial/port.h"
#include "serial/receive.h"
#include "strings/responses.h"
#include "support/fake_port.h"
#include "support/fake_seam.h"

namespace {

void setString(StringGroup& group, int slot, const std::vector<uint8_t>& bytes) {
  memcpy(group.slots[slot], bytes.data(), bytes.size());
  group.lengths[slot] = static_cast<uint8_t>(bytes.size());
}

class SerialTest : public ::testing::Test {
 protected:
  TestWorkArea area;
  void SetUp() override {
    fakeport::reset();
    state.screenMode = ASCII;
    settings.displayMode = ASCII;
    settings.crlfExecute = 0;
    rebuildMatchStates();
  }
  void TearDown() override { fakeport::reset(); }

  // Puts bytes in the receiveBuffer and sends them down the road.
  int receive(const std::vector<uint8_t>& bytes) {
    memcpy(workArea->receiveBuffer, bytes.data(), bytes.size());
    return receiveChunk(static_cast<uint16_t>(bytes.size()));
  }
  uint8_t cell(int row, int column) { return workArea->textPlane[row * kScreenCols + column]; }
  uint8_t attribute(int row, int column) {
    return workArea->attributePlane[row * kScreenCols + column];
  }
};

TEST(LineSettingsTest, DevicePathsOfAllSixteenPortsAndNoMore) {
  TestWorkArea area;
  char path[kDevicePathCapacity];
  ASSERT_TRUE(devicePath(0, path));
  EXPECT_STREQ(path, "\\\\.\\COM1");
  ASSERT_TRUE(devicePath(11, path));
  EXPECT_STREQ(path, "\\\\.\\COM12");
  EXPECT_EQ(strlen(path), 9u);
  ASSERT_TRUE(devicePath(15, path));
  EXPECT_STREQ(path, "\\\\.\\COM16");
  EXPECT_FALSE(devicePath(16, path));
  EXPECT_STREQ(path, "");
  EXPECT_FALSE(devicePath(255, path));
}

TEST(LineSettingsTest, MaskPurgeAndTimeouts) {
  EXPECT_EQ(kPortEventMask, 0x81u);
  EXPECT_EQ(kPurgeAll, 15u);
  EXPECT_EQ(kPortQueueSize, 4096);
  PortTimeoutValues t = portTimeoutValues();
  EXPECT_EQ(t.readIntervalTimeout, 0xFFFFFFFFu);
  EXPECT_EQ(t.readTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.readTotalTimeoutConstant, 0u);
  EXPECT_EQ(t.writeTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.writeTotalTimeoutConstant, 0u);
}

TEST(LineSettingsTest, DeviceControlFollowsTheSettings) {
  struct Case {
    uint32_t rate;
    uint8_t dataBitsIndex, parityIndex, stopBitsIndex;
    uint8_t byteSize, parity, stopBits;
  };
  const Case cases[] = {
      {9600, 0, 0, 0, 8, 0, 0},     // 8N1
      {115200, 1, 2, 1, 7, 2, 2},   // 7E2
      {110, 3, 1, 0, 5, 1, 0},      // 5O1
      {2400, 2, 3, 1, 6, 3, 2},     // 6M2
      {57600, 0, 4, 0, 8, 4, 0},    // 8S1
      {12345, 0, 0, 0, 8, 0, 0},    // a stepped rate outside the table passes unchanged
  };
  // The record as GetCommState might leave it: every bit set, or every bit clear. Every field
  // the link sets must come out the same from both; the others must keep what they held.
  for (uint8_t fill : {0xFF, 0x00}) {
    for (const Case& c : cases) {
      TerminalSettings line{};
      line.baudRate = c.rate;
      line.dataBitsIndex = c.dataBitsIndex;
      line.parityIndex = c.parityIndex;
      line.stopBitsIndex = c.stopBitsIndex;
      line.dtrOn = 1;
      line.rtsOn = 1;
      DeviceControlRecord r;
      memset(&r, fill, sizeof r);
      applyLineSettings(line, &r);
      SCOPED_TRACE(testing::Message() << c.rate << " from a record filled with " << int(fill));
      EXPECT_EQ(r.baudRate, c.rate);
      EXPECT_EQ(r.byteSize, c.byteSize);
      EXPECT_EQ(r.parity, c.parity);
      EXPECT_EQ(r.stopBits, c.stopBits);
      EXPECT_EQ(r.binary, 1u);
      EXPECT_EQ(r.parityCheck, 1u);
      // No flow control of any kind, modem lines left to applyModemLines, NUL bytes and bytes
      // with errors delivered as they are, errors never abort I/O.
      struct Flag {
        const char* name;
        unsigned value;
      };
      const Flag zeros[] = {
          {"fOutxCtsFlow", r.outxCtsFlow},   {"fOutxDsrFlow", r.outxDsrFlow},
          {"fDtrControl", r.dtrControl},     {"fDsrSensitivity", r.dsrSensitivity},
          {"fTXContinueOnXoff", r.txContinueOnXoff}, {"fOutX", r.outX},
          {"fInX", r.inX},                   {"fErrorChar", r.errorCharReplace},
          {"fNull", r.discardNull},          {"fRtsControl", r.rtsControl},
          {"fAbortOnError", r.abortOnError}, {"XonLim", r.xonLim},
          {"XoffLim", r.xoffLim},            {"XonChar", static_cast<uint8_t>(r.xonChar)},
          {"XoffChar", static_cast<uint8_t>(r.xoffChar)},
      };
      for (const Flag& z : zeros) EXPECT_EQ(z.value, 0u) << z.name;
      // Left as GetCommState gave them.
      const uint32_t keptBits = fill ? 0x1FFFFu : 0u;
      EXPECT_EQ(r.reservedBits, keptBits);
      EXPECT_EQ(r.length, fill ? 0xFFFFFFFFu : 0u);
      EXPECT_EQ(r.reserved, fill ? 0xFFFF : 0);
      EXPECT_EQ(r.reserved1, fill ? 0xFFFF : 0);
      EXPECT_EQ(static_cast<uint8_t>(r.errorChar), fill);
      EXPECT_EQ(static_cast<uint8_t>(r.eofChar), fill);
      EXPECT_EQ(static_cast<uint8_t>(r.evtChar), fill);
    }
  }
}

TEST(ReceiveTest, OneReadTakesAtMost257Bytes) {
  EXPECT_EQ(chunkLength(0), 0);
  EXPECT_EQ(chunkLength(1), 1);
  EXPECT_EQ(chunkLength(257), 257);
  EXPECT_EQ(chunkLength(300), 257);
  EXPECT_EQ(chunkLength(300 - 257), 43);
  EXPECT_EQ(chunkLength(0xFFFFFFFFu), 257);
}

TEST_F(SerialTest, ChunkIsCountedShownMatchedAndAnswered) {
  setString(workArea->strings.r, 0, {0x41, 0x42});
  setString(workArea->strings.a, 0, {0x4F, 0x4B});
  rebuildMatchStates();
  // What the screen holds when the answer leaves: the whole chunk, not yet the answer.
  static std::string shownAtTransmit;
  shownAtTransmit.clear();
  fakeport::onTransmit = [] {
    shownAtTransmit.assign(reinterpret_cast<const char*>(workArea->textPlane), 6);
  };

  EXPECT_EQ(receive({0x58, 0x41, 0x42, 0x59}), 1);
  EXPECT_EQ(state.receivedCount, 4u);
  ASSERT_EQ(fakeport::transmits.size(), 1u);
  EXPECT_EQ(fakeport::transmits[0], (std::vector<uint8_t>{0x4F, 0x4B}));
  EXPECT_EQ(state.transmittedCount, 2u);
  EXPECT_EQ(shownAtTransmit, std::string("XABY  "));
  const char expected[] = "XABYOK";
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(cell(0, k), expected[k]) << k;
    EXPECT_EQ(attribute(0, k), k < 4 ? ATTR_RECEIVED : ATTR_SENT) << k;
  }
  // The answer never reaches the recorder or the received count.
  EXPECT_EQ(state.receivedCount, 4u);
}

TEST_F(SerialTest, AnswersOfEveryLengthUpToTheSlotLeaveWhole) {
  setString(workArea->strings.r, 0, {0x3F});
  for (int length : {1, 104, 105, 111, 112}) {
    std::vector<uint8_t> answer;
    for (int i = 0; i < length; ++i) {
      answer.push_back(static_cast<uint8_t>(0x30 + (i + length) % 70));
    }
    setString(workArea->strings.a, 0, answer);
    rebuildMatchStates();
    clearScreen();
    fakeport::reset();
    EXPECT_EQ(receive({0x3F}), 1);
    ASSERT_EQ(fakeport::transmits.size(), 1u) << length << " bytes";
    EXPECT_EQ(fakeport::transmits[0], answer) << length << " bytes";
    // Shown whole after the chunk's one byte: to the end of row 0, the rest on row 1.
    std::vector<uint8_t> shown;
    for (int k = 1; k <= length; ++k) shown.push_back(cell(k / kScreenCols, k % kScreenCols));
    EXPECT_EQ(shown, answer) << length << " bytes";
  }
}

TEST_F(SerialTest, AtMostOneAnswerPerChunkAndProgressAcrossChunks) {
  setString(workArea->strings.r, 0, {0x41, 0x42});
  setString(workArea->strings.a, 0, {0x4F, 0x4B});
  rebuildMatchStates();
  receive({0x41, 0x42, 0x41, 0x42});  // R1 twice in one chunk
  EXPECT_EQ(fakeport::transmits.size(), 1u);
  receive({0x41});
  EXPECT_EQ(fakeport::transmits.size(), 1u);
  receive({0x42});  // completed across two chunks
  EXPECT_EQ(fakeport::transmits.size(), 2u);
  receive({0x58, 0x59});
  EXPECT_EQ(fakeport::transmits.size(), 2u);
  EXPECT_EQ(state.receivedCount, 8u);
}

TEST_F(SerialTest, AnswerWithLineEndsDoesNotBreakTheLineButTheChunkDoes) {
  settings.crlfExecute = 1;
  setString(workArea->strings.r, 0, {0x0D});
  setString(workArea->strings.a, 0, {0x61, 0x0D, 0x62});
  rebuildMatchStates();
  receive({0x78, 0x0D});
  // "x" and the CR on row 0, then the line break of the received CR; the answer on row 1 in
  // one run, its CR placed as a byte without a new line.
  EXPECT_EQ(cell(0, 0), 'x');
  EXPECT_EQ(grid.cursorRow, 1);
  EXPECT_EQ(cell(1, 0), 'a');
  EXPECT_EQ(cell(1, 1), 0x0D);
  EXPECT_EQ(cell(1, 2), 'b');
  EXPECT_EQ(attribute(1, 2), ATTR_SENT);
  EXPECT_EQ(grid.cursorColumn, 3);
}

TEST_F(SerialTest, DroppedWhileAnEditorIsShownOrFrozen) {
  setString(workArea->strings.r, 0, {0x41, 0x42});
  setString(workArea->strings.a, 0, {0x4F, 0x4B});
  rebuildMatchStates();
  receive({0x41});  // progress 1 on pair 1
  struct Case {
    uint8_t screenMode;
    int frozen;
  };
  for (Case c : {Case{STRINGS_EDITOR, 0}, Case{RESPONSES_EDITOR, 0}, Case{ASCII, 1}}) {
    state.screenMode = c.screenMode;
    state.frozen = c.frozen;
    fake::take();
    EXPECT_TRUE(chunksDropped());
    EXPECT_EQ(receive({0x42, 0x43}), 0);
    EXPECT_EQ(state.receivedCount, 1u);
    EXPECT_TRUE(fakeport::transmits.empty());
    EXPECT_TRUE(fake::calls().empty()) << describe(fake::calls());
    EXPECT_EQ(workArea->matchStates[0], 1) << "the match progress is kept";
  }
  state.screenMode = ASCII;
  state.frozen = 0;
  EXPECT_FALSE(chunksDropped());
  receive({0x42});  // the progress made before continues
  EXPECT_EQ(fakeport::transmits.size(), 1u);
}

TEST_F(SerialTest, RecordingCapturesReceivedChunksOnlyInOrder) {
  setString(workArea->strings.r, 0, {0x41});
  setString(workArea->strings.a, 0, {0x5A, 0x5A});
  rebuildMatchStates();
  std::string path = ::testing::TempDir() + "serial_record_test.txt";
  fake::recordDialogPath = path;
  fake::recordDialogFilter = 1;
  ASSERT_EQ(startRecording(fake::window), 1);
  receive({0x31, 0x41, 0x32});
  state.frozen = 1;
  receive({0x33});  // dropped: not captured
  state.frozen = 0;
  receive({0x34, 0x35});
  stopRecording();
  FILE* file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char bytes[16];
  size_t got = fread(bytes, 1, sizeof bytes, file);
  fclose(file);
  remove(path.c_str());
  EXPECT_EQ(std::string(bytes, got), "1A245");
  EXPECT_EQ(fakeport::transmits.size(), 1u);
}

TEST_F(SerialTest, AnswerCountsOnlyWhenThePortIsOpen) {
  setString(workArea->strings.r, 0, {0x41});
  setString(workArea->strings.a, 0, {0x4F, 0x4B});
  rebuildMatchStates();
  fakeport::open = false;
  receive({0x41});
  EXPECT_EQ(fakeport::transmits.size(), 1u);
  EXPECT_EQ(state.transmittedCount, 0u);
}

// The reader matches and copies the answer under preparedStringsLock while the window thread
// rewrites the strings under it: every answer sent is one whole version of A1, never a mix.
TEST_F(SerialTest, ConcurrencyAnswerIsNeverHalfRewritten) {
  fake::recording = false;
  setString(workArea->strings.r, 0, {0x41});
  setString(workArea->strings.a, 0, std::vector<uint8_t>(100, 'a'));
  rebuildMatchStates();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      std::lock_guard<std::mutex> hold(preparedStringsLock());
      uint8_t fill = (i & 1) ? 'b' : 'a';
      memset(workArea->strings.a.slots[0], fill, 100);
    }
  });
  for (int i = 0; i < 2000; ++i) receive({0x41});
  done = true;
  writer.join();
  ASSERT_EQ(fakeport::transmits.size(), 2000u);
  for (const auto& answer : fakeport::transmits) {
    ASSERT_EQ(answer.size(), 100u);
    for (uint8_t b : answer) ASSERT_EQ(b, answer[0]);
  }
}

}  // namespace

namespace {

// A port with bytes waiting in its queue; every read takes from the front.
struct QueuedPort {
  static std::vector<uint8_t> queue;
  static std::vector<uint16_t> reads;
  static bool failWaiting, failRead, stop;
  static void reset(size_t bytes) {
    queue.clear();
    for (size_t i = 0; i < bytes; ++i) queue.push_back(static_cast<uint8_t>(i));
    reads.clear();
    failWaiting = failRead = stop = false;
  }
  static bool waiting(uint32_t* count) {
    *count = static_cast<uint32_t>(queue.size());
    return !failWaiting;
  }
  static bool read(uint16_t want, uint16_t* got) {
    if (failRead) return false;
    uint16_t n = static_cast<uint16_t>(want < queue.size() ? want : queue.size());
    memcpy(workArea->receiveBuffer, queue.data(), n);
    queue.erase(queue.begin(), queue.begin() + n);
    reads.push_back(n);
    *got = n;
    return true;
  }
  static bool stopping() { return stop; }
};
std::vector<uint8_t> QueuedPort::queue;
std::vector<uint16_t> QueuedPort::reads;
bool QueuedPort::failWaiting, QueuedPort::failRead, QueuedPort::stop;
const PortReads queuedReads = {QueuedPort::waiting, QueuedPort::read, QueuedPort::stopping};

TEST_F(SerialTest, EverythingWaitingIsReadBeforeTheNextWait) {
  QueuedPort::reset(300);
  EXPECT_EQ(receiveWaiting(queuedReads), 2);
  EXPECT_EQ(QueuedPort::reads, (std::vector<uint16_t>{257, 43}));
  EXPECT_TRUE(QueuedPort::queue.empty());
  EXPECT_EQ(state.receivedCount, 300u);
  // In order on the grid: byte 256 at row 2, column 32, then byte 257 from the second read.
  EXPECT_EQ(cell(2, 32), 0);  // (256 & 0xFF)
  EXPECT_EQ(cell(2, 33), 1);
  EXPECT_EQ(cell(2, 299 - 224), 299 & 0xFF);
}

TEST_F(SerialTest, CollectingStopsOnFailureEmptyQueueOrClosing) {
  QueuedPort::reset(0);
  EXPECT_EQ(receiveWaiting(queuedReads), 0);
  QueuedPort::reset(10);
  QueuedPort::failWaiting = true;
  EXPECT_EQ(receiveWaiting(queuedReads), 0);
  QueuedPort::reset(10);
  QueuedPort::failRead = true;
  EXPECT_EQ(receiveWaiting(queuedReads), 0);
  QueuedPort::reset(600);
  QueuedPort::stop = true;
  EXPECT_EQ(receiveWaiting(queuedReads), 0);
  EXPECT_EQ(QueuedPort::queue.size(), 600u);
  EXPECT_EQ(state.receivedCount, 0u);
  // Dropped chunks (display frozen) are still read, so the queue never fills up.
  QueuedPort::reset(600);
  state.frozen = 1;
  EXPECT_EQ(receiveWaiting(queuedReads), 3);
  EXPECT_TRUE(QueuedPort::queue.empty());
  EXPECT_EQ(state.receivedCount, 0u);
}

}  // namespace
