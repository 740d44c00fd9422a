// The data recorder: the files it writes, the name and kind rules, the title, stops by ESC and
// by a full buffer, failures, and a capture racing stops and starts on the other thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "record/recorder.h"
#include "screen/grid.h"
#include "support/fake_seam.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

std::string recordingTitle(const std::string& name) {
  return std::string(" ") + programTitle + "    Recording to " + name;
}

std::string summaryTitle() {
  std::string title = std::string(programTitle) + "                COM1  9600-N-8-1        ";
  return title + "DTR = OFF, RTS = OFF";
}

class RecorderTest : public ::testing::Test {
 protected:
  TestWorkArea area;
  fs::path dir;

  void SetUp() override {
    char pattern[] = "/tmp/talvo-recorder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    stopRecording();
    fs::remove_all(dir);
  }

  // The user confirms `name` (relative to the test folder) with filter `filter`.
  int start(const std::string& name, uint8_t filter) {
    fake::recordDialogPath = (dir / name).string();
    fake::recordDialogFilter = filter;
    return startRecording(fake::window);
  }
  static void capture(const std::vector<uint8_t>& bytes) {
    captureBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  static std::vector<uint8_t> counting(size_t count, size_t from = 0) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((from + i) * 7);
    return bytes;
  }
  static std::string dumpOf(const std::vector<uint8_t>& bytes) {
    std::string out;
    char piece[16];
    for (size_t offset = 0; offset < bytes.size(); offset += 16) {
      snprintf(piece, sizeof piece, "%04X        ", static_cast<unsigned>(offset));
      out += piece;
      for (size_t i = offset; i < bytes.size() && i < offset + 16; ++i) {
        snprintf(piece, sizeof piece, "%02X ", bytes[i]);
        out += piece;
      }
      out += "\r\n";
    }
    return out;
  }
};

TEST_F(RecorderTest, RawRecordingOfFiveBytes) {
  state.receivedCount = 12;
  state.screenMode = STRINGS_EDITOR;
  settings.displayMode = SYMBOL;
  ASSERT_EQ(start("LOG", 1), 1);
  EXPECT_EQ(state.recordingKind, 1);
  EXPECT_EQ(fake::windowText(), recordingTitle("LOG.TXT"));
  // The screen was cleared: counters 0, back to the display mode, the whole client invalidated.
  EXPECT_EQ(state.receivedCount.load(), 0u);
  EXPECT_EQ(state.screenMode, SYMBOL);
  EXPECT_EQ(workArea->textPlane[0], ' ');

  capture({'h', 0x00, 'l', 0x0D, 0xFF});
  EXPECT_EQ(recordCount, 5);
  stopRecording();
  EXPECT_EQ(readFile(dir / "LOG.TXT"), std::string("h\0l\r\xFF", 5));
  EXPECT_EQ(state.recordingKind, 0);
  EXPECT_EQ(recordCount, 0);
  EXPECT_EQ(fake::windowText(), summaryTitle());
}

TEST_F(RecorderTest, HexDumpLines) {
  struct Case {
    size_t count;
    size_t fileSize;
  } cases[] = {{3, 23}, {16, 62}, {17, 79}, {40, 62 + 62 + 38}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.count == 3 ? std::vector<uint8_t>{0x41, 0x42, 0x0D}
                                              : counting(c.count);
    ASSERT_EQ(start("DUMP" + std::to_string(c.count), 2), 1);
    capture(bytes);
    stopRecording();
    std::string file = readFile(dir / ("DUMP" + std::to_string(c.count) + ".HEX"));
    EXPECT_EQ(file.size(), c.fileSize) << c.count << " bytes";
    EXPECT_EQ(file, dumpOf(bytes)) << c.count << " bytes";
  }
  EXPECT_EQ(readFile(dir / "DUMP3.HEX"), "0000        41 42 0D \r\n");
  EXPECT_EQ(readFile(dir / "DUMP17.HEX").substr(62, 12), "0010        ");
}

TEST_F(RecorderTest, FullBufferStopsAtTheLastByteEvenMidChunk) {
  for (uint8_t kind : {1, 2}) {
    std::vector<uint8_t> all = counting(kRecordCapacity + 300);
    ASSERT_EQ(start(kind == 1 ? "FULL.TXT" : "FULL.HEX", kind), 1);
    fake::take();
    // Chunks of 257 bytes: the 128th chunk holds the 32768th byte in its middle.
    size_t sent = 0;
    while (sent < all.size()) {
      size_t n = std::min<size_t>(257, all.size() - sent);
      captureBytes(all.data() + sent, static_cast<uint32_t>(n));
      sent += n;
      if (sent < kRecordCapacity) {
        ASSERT_EQ(state.recordingKind, kind) << "stopped early";
      }
    }
    EXPECT_EQ(state.recordingKind, 0);
    EXPECT_EQ(recordCount, 0);
    EXPECT_EQ(fake::windowText(), summaryTitle());
    std::vector<uint8_t> kept(all.begin(), all.begin() + kRecordCapacity);
    if (kind == 1) {
      std::string file = readFile(dir / "FULL.TXT");
      ASSERT_EQ(file.size(), 32768u);
      EXPECT_EQ(file, std::string(kept.begin(), kept.end()));
    } else {
      std::string file = readFile(dir / "FULL.HEX");
      ASSERT_EQ(file.size(), 126976u);
      EXPECT_EQ(file.substr(file.size() - 62, 12), "7FF0        ");
      EXPECT_EQ(file, dumpOf(kept));
    }
  }
}

TEST_F(RecorderTest, NothingCapturedLeavesAnEmptyFile) {
  for (uint8_t kind : {1, 2, 3}) {
    std::string name = "EMPTY" + std::to_string(kind) + ".DAT";
    ASSERT_EQ(start(name, kind), 1);
    stopRecording();
    ASSERT_TRUE(fs::exists(dir / name));
    EXPECT_EQ(fs::file_size(dir / name), 0u) << name;
  }
}

TEST_F(RecorderTest, NameAndKindRules) {
  fs::create_directory(dir / "DIR.X");
  struct Case {
    const char* typed;
    uint8_t filter;
    const char* created;  // relative to the test folder
    const char* shown;    // in the title
    bool dump;
  } cases[] = {
      {"LOG", 2, "LOG.HEX", "LOG.HEX", true},
      {"LOG.DAT", 2, "LOG.DAT", "LOG.DAT", true},
      {"LOG", 3, "LOG", "LOG", false},
      {"LOG.HEX", 1, "LOG.HEX", "LOG.HEX", false},  // the filter decides, not the name
      {"LOG.TXT", 2, "LOG.TXT", "LOG.TXT", true},
      {"DIR.X/LOG", 1, "DIR.X/LOG.TXT", "LOG.TXT", false},
  };
  for (const Case& c : cases) {
    fs::remove(dir / c.created);
    ASSERT_EQ(start(c.typed, c.filter), 1) << c.typed;
    EXPECT_EQ(state.recordingKind, c.filter) << c.typed;
    EXPECT_EQ(fake::windowText(), recordingTitle(c.shown)) << c.typed;
    capture({0xAB});
    stopRecording();
    EXPECT_EQ(readFile(dir / c.created), c.dump ? "0000        AB \r\n" : "\xAB") << c.typed;
  }
}

TEST_F(RecorderTest, ExistingFileIsReplaced) {
  {
    std::ofstream old(dir / "LOG.TXT", std::ios::binary);
    old << "an older and longer recording";
  }
  ASSERT_EQ(start("LOG", 1), 1);
  capture({'n', 'e', 'w'});
  stopRecording();
  EXPECT_EQ(readFile(dir / "LOG.TXT"), "new");
}

TEST_F(RecorderTest, CancelledDialogStartsNothing) {
  state.receivedCount = 7;
  fake::take();
  EXPECT_EQ(start("LOG", 0), 0);
  EXPECT_EQ(fake::recordDialogCalls, 1);
  EXPECT_EQ(state.recordingKind, 0);
  EXPECT_EQ(state.receivedCount.load(), 7u);
  EXPECT_TRUE(fake::take().empty());  // no title, no invalidation, no message
  EXPECT_FALSE(fs::exists(dir / "LOG.TXT"));
  capture({1, 2, 3});
  EXPECT_EQ(recordCount, 0);
}

// "Record to file" during a recording: the running one is untouched while the dialog is open
// (and the dialog has a path buffer of its own); a cancel or a refused path leaves it running;
// a confirmed file writes it first and then starts the new one.
TEST_F(RecorderTest, RecordingAgainKeepsTheRunningRecordingUntilANewFileIsConfirmed) {
  ASSERT_EQ(start("FIRST", 1), 1);
  capture({'o', 'n', 'e'});
  std::string title = fake::windowText();
  fake::take();
  std::string workPathBefore(workArea->workPath, kPathCapacity);
  uint8_t kindAtDialog = 99;
  bool firstWrittenAtDialog = true;
  fake::onRecordDialog = [&] {
    kindAtDialog = state.recordingKind;
    firstWrittenAtDialog = fs::file_size(dir / "FIRST.TXT") != 0;
    // Bytes received while the dialog is open belong to the running recording.
    capture({'+'});
  };
  fake::recordDialogFilter = 0;
  EXPECT_EQ(startRecording(fake::window), 0);
  EXPECT_EQ(kindAtDialog, 1);
  EXPECT_FALSE(firstWrittenAtDialog);
  EXPECT_EQ(state.recordingKind, 1);
  EXPECT_EQ(fake::windowText(), title);
  EXPECT_TRUE(fake::take().empty());  // no title, no clear, no message
  EXPECT_EQ(std::string(workArea->workPath, kPathCapacity), workPathBefore);
  capture({'!'});

  // A path too long for its extension is refused with the message; the recording goes on.
  fake::onRecordDialog = nullptr;
  fake::recordDialogPath = std::string(509, 'n');
  fake::recordDialogFilter = 1;
  EXPECT_EQ(startRecording(fake::window), 0);
  EXPECT_EQ(state.recordingKind, 1);
  capture({'?'});

  // Confirmed: FIRST is written whole before SECOND starts.
  fake::onRecordDialog = nullptr;
  ASSERT_EQ(start("SECOND", 2), 1);
  EXPECT_EQ(readFile(dir / "FIRST.TXT"), "one+!?");
  EXPECT_EQ(state.recordingKind, 2);
  EXPECT_EQ(fake::windowText(), recordingTitle("SECOND.HEX"));
  capture({0x02});
  stopRecording();
  EXPECT_EQ(readFile(dir / "SECOND.HEX"), "0000        02 \r\n");
  EXPECT_EQ(readFile(dir / "FIRST.TXT"), "one+!?");
}

TEST_F(RecorderTest, PathTooLongForItsExtensionIsRefused) {
  // Build real folders so that a path of exactly `length` characters can be created.
  auto pathOfLength = [&](size_t length) {
    fs::path folder = dir;
    while (folder.string().size() + 1 + 200 + 1 + 10 < length) {
      folder /= std::string(200, 'd');
      fs::create_directory(folder);
    }
    size_t rest = length - folder.string().size() - 1;
    return (folder / std::string(rest, 'n')).string();
  };
  std::string fits = pathOfLength(508);  // 512 with ".TXT"
  std::string tooLong = pathOfLength(509);
  ASSERT_EQ(fits.size(), 508u);
  ASSERT_EQ(tooLong.size(), 509u);

  fake::recordDialogFilter = 1;
  fake::recordDialogPath = tooLong;
  fake::take();
  EXPECT_EQ(startRecording(fake::window), 0);
  EXPECT_EQ(state.recordingKind, 0);
  std::vector<SeamCall> calls = fake::take();
  ASSERT_EQ(calls.size(), 1u) << describe(calls);
  EXPECT_EQ(calls[0].kind, SeamCall::MESSAGE);
  EXPECT_EQ(calls[0].text, "CANNOT WRITE RECORD FILE");
  EXPECT_FALSE(fs::exists(tooLong + ".TXT"));

  // The same length with the all-files filter takes no extension and is fine.
  fake::recordDialogFilter = 3;
  EXPECT_EQ(startRecording(fake::window), 1);
  stopRecording();
  EXPECT_TRUE(fs::exists(tooLong));

  fake::recordDialogFilter = 1;
  fake::recordDialogPath = fits;
  EXPECT_EQ(startRecording(fake::window), 1);
  stopRecording();
  EXPECT_TRUE(fs::exists(fits + ".TXT"));
}

TEST_F(RecorderTest, LongFileNameIsCutInTheTitle) {
  std::string name(250, 'x');  // 254 with ".TXT"; the title would need 296 characters
  ASSERT_EQ(start(name, 1), 1);
  std::string title = fake::windowText();
  EXPECT_EQ(title.size(), 256u);
  EXPECT_EQ(title, recordingTitle(name + ".TXT").substr(0, 256));
  stopRecording();
  EXPECT_TRUE(fs::exists(dir / (name + ".TXT")));
}

TEST_F(RecorderTest, FileThatCannotBeCreatedIsReported) {
  state.receivedCount = 9;
  fake::failCreate = true;
  fake::take();
  EXPECT_EQ(start("LOG", 1), 0);
  EXPECT_EQ(state.recordingKind, 0);
  EXPECT_EQ(state.receivedCount.load(), 9u);  // the screen was not cleared
  std::vector<SeamCall> calls = fake::take();
  ASSERT_EQ(calls.size(), 1u) << describe(calls);
  EXPECT_EQ(calls[0].text, "CANNOT WRITE RECORD FILE");
  // A folder that does not exist fails the same way through the real file creation.
  fake::failCreate = false;
  EXPECT_EQ(start("NO/SUCH/FOLDER/LOG", 1), 0);
  EXPECT_EQ(fake::take().back().text, "CANNOT WRITE RECORD FILE");
}

TEST_F(RecorderTest, WriteFailureIsReportedAndTheRecordingEnds) {
  for (uint8_t kind : {1, 2}) {
    ASSERT_EQ(start("FAIL" + std::to_string(kind), kind), 1);
    capture(counting(40));
    fake::failWriteAfter = 30;  // the raw write fails at once, the dump at its first line
    fake::take();
    stopRecording();
    std::vector<SeamCall> calls = fake::take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, SeamCall::MESSAGE) << describe(calls);
    EXPECT_EQ(calls.back().text, "CANNOT WRITE RECORD FILE");
    EXPECT_EQ(state.recordingKind, 0);
    fake::failWriteAfter = -1;
  }
  // A full buffer on the reader's side reports the same way.
  ASSERT_EQ(start("FULLFAIL", 1), 1);
  fake::failWriteAfter = 0;
  fake::take();
  std::vector<uint8_t> all = counting(kRecordCapacity);
  captureBytes(all.data(), kRecordCapacity);
  std::vector<SeamCall> calls = fake::take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().text, "CANNOT WRITE RECORD FILE") << describe(calls);
  EXPECT_EQ(state.recordingKind, 0);
}

TEST_F(RecorderTest, StopWhileIdleOnlyEmptiesTheCount) {
  fake::take();
  stopRecording();
  EXPECT_EQ(recordCount, 0);
  EXPECT_TRUE(fake::take().empty());
}

// The reader thread captures a counting stream while the window thread starts and stops
// recordings; every file must hold one unbroken run of the stream, and the reader's own stops
// (full buffer) must not meet the window thread's.
TEST_F(RecorderTest, ConcurrencyCaptureAgainstStartsAndStops) {
  fake::recording = false;
  std::atomic<bool> done{false};
  std::atomic<uint32_t> chunks{0};
  std::thread reader([&] {
    uint8_t chunk[257];
    uint32_t next = 0;
    while (!done.load()) {
      for (uint8_t& b : chunk) b = static_cast<uint8_t>(next++ % 251);
      captureBytes(chunk, sizeof chunk);
      ++chunks;
    }
  });
  const int rounds = 30;
  for (int round = 0; round < rounds; ++round) {
    ASSERT_EQ(start("RUN" + std::to_string(round), round % 2 == 0 ? 1 : 3), 1);
    // Let the reader hand over a few chunks (up to a full buffer and beyond in later rounds),
    // waiting as long as it takes for a slow reader.
    uint32_t from = chunks.load();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (chunks.load() - from < static_cast<uint32_t>(2 + round * 5) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    stopRecording();
  }
  done = true;
  reader.join();
  int nonEmpty = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string file = readFile(dir / ("RUN" + std::to_string(round) + (round % 2 ? "" : ".TXT")));
    ASSERT_LE(file.size(), kRecordCapacity);
    if (file.size() >= 257) ++nonEmpty;
    for (size_t i = 1; i < file.size(); ++i) {
      ASSERT_EQ(static_cast<uint8_t>(file[i]), (static_cast<uint8_t>(file[i - 1]) + 1) % 251)
          << "round " << round << " broken at byte " << i;
    }
  }
  EXPECT_EQ(nonEmpty, rounds);  // every recording saw at least one whole chunk
}

}  // namespace
