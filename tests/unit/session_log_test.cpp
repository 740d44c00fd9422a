// The session log: the timestamp and byte forms, where lines end (LF, CR LF, the other
// direction, 100 ms idle, 1 s age, the length cap), nothing lost at the stop, appending, the
// lines giving back exactly the bytes of both directions, and two threads logging at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "record/session_log.h"
#include "support/fake_seam.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// A log line taken apart by parse: stamp is the 23-character time as text, direction is '<' for
// received bytes and '>' for sent ones, and bytes has its escapes turned back into single bytes,
// ready to compare with what was logged.
struct LogLine {
  std::string stamp;
  char direction;
  std::string bytes;  // decoded
};

// Parses a log file; fails the test on a line of the wrong form.
std::vector<LogLine> parse(const std::string& text) {
  std::vector<LogLine> lines;
  size_t at = 0;
  while (at < text.size()) {
    // The search cannot stop inside a line, because a logged CR or LF byte appears as <0D> or
    // <0A>; the raw pair stands only at a line's end.
    size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF";
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    at = end + 2;
    // 26 is the fixed head: 23 characters of time, a space, the direction and a space. A shorter
    // line fails the test and is passed over, since the indexes below would run past its end.
    EXPECT_GE(line.size(), 26u) << line;
    if (line.size() < 26) continue;
    LogLine parsed;
    parsed.stamp = line.substr(0, 23);
    EXPECT_EQ(line[23], ' ') << line;
    parsed.direction = line[24];
    EXPECT_TRUE(parsed.direction == '<' || parsed.direction == '>') << line;
    EXPECT_EQ(line[25], ' ') << line;
    for (size_t i = 26; i < line.size(); ++i) {
      // A logged '<' is itself written as <3C>, so a '<' here opens an escape. For <0D> the two
      // digits at i + 1 give 13, and i += 3 plus the loop's own step moves past all four
      // characters. A '>' met on its own is plain text.
      if (line[i] == '<') {
        EXPECT_LE(i + 3, line.size() - 1) << line;
        EXPECT_EQ(line[i + 3], '>') << line;
        parsed.bytes += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
        i += 3;
      } else {
        EXPECT_TRUE(line[i] >= 0x20 && line[i] <= 0x7E) << line;
        parsed.bytes += line[i];
      }
    }
    lines.push_back(parsed);
  }
  return lines;
}

// Joins one direction's bytes in file order and drops the line boundaries, so the result does not
// depend on where the log split its lines.
std::string joined(const std::vector<LogLine>& lines, char direction) {
  std::string out;
  for (const LogLine& l : lines)
    if (l.direction == direction) out += l.bytes;
  return out;
}

// The length is passed explicitly, so a chunk may hold NUL bytes, as those of the random test can.
void received(const std::string& bytes) {
  logReceivedBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}
void sent(const std::string& bytes) {
  logSentBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

// Gives each test its own directory and a fake time. A stamp is the wall time in clock plus the
// distance of fake::milliseconds from 1000, so at(1200) yields 08:15:03.323.
class SessionLogTest : public ::testing::Test {
 protected:
  TestWorkArea area;
  fs::path dir;
  fs::path path;
  // 2026-12-21 08:15:03.123 when the monotonic clock reads 1000.
  SessionLogClock clock = {1797840903123LL, 1000};

  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so pattern has to be a writable array.
    char pattern[] = "/tmp/talvo-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir / "session.log";
    fake::milliseconds = 1000;
    setSessionLogClock(&clock);
  }
  // The log stops before its directory is deleted, also when a failed ASSERT left the test early.
  // The clock pointer is taken back because it points into this fixture, which is destroyed next.
  void TearDown() override {
    stopSessionLog();
    setSessionLogClock(nullptr);
    fs::remove_all(dir);
  }
  void at(uint32_t ms) { fake::milliseconds = ms; }
};

TEST(SessionLogFormTest, TimestampsAndByteForms) {
  // The negative case needs rounding down: -1000 ms is second -1, which belongs to the day before
  // 1970 and not to day 0. The 2024 case is the last millisecond of a leap day.
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00.000"},
      {1797840903123LL, "2026-12-21 08:15:03.123"},
      {1709251199999LL, "2024-02-29 23:59:59.999"},
      {-1000, "1969-12-31 23:59:59.000"},
  };
  for (const Case& c : cases) {
    // 23 characters and the terminating NUL.
    char out[24];
    formatLogTimestamp(c.ms, out);
    EXPECT_STREQ(out, c.text);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) escapeLogByte(static_cast<uint8_t>(b), all);
  // 95 printable bytes but "<" stand for themselves, the other 161 take 4 characters each.
  EXPECT_EQ(all.size(), 94u + 162u * 4);
  std::string some;
  // 0x7F and 0x80 lie just above the printable range and 0x20 is its first byte. 0x3E stays bare
  // because only '<' can open an escape.
  for (uint8_t b : {0x0D, 0x0A, 0x41, 0x3C, 0x3E, 0x7F, 0x80, 0x20, 0x00})
    escapeLogByte(b, some);
  EXPECT_EQ(some, "<0D><0A>A<3C>><7F><80> <00>");
}

TEST_F(SessionLogTest, LinesEndAtLfAtTheOtherDirectionAfter100msIdleAndAtTheStop) {
  ASSERT_TRUE(startSessionLog(path.string().c_str()));
  received("AB\r\nC");   // 08:15:03.123
  at(1099);
  received("D");          // 99 ms later: the same line
  at(1199);
  EXPECT_TRUE(sessionLogTick());  // 100 ms idle: the line is over and written
  // The LF inside the first chunk ended AB, and C opened a new line with the same stamp. That line
  // keeps the time of its first byte, .123, although D came 99 ms later.
  EXPECT_EQ(readFile(path),
            "2026-12-21 08:15:03.123 < AB<0D><0A>\r\n"
            "2026-12-21 08:15:03.123 < CD\r\n");
  at(1200);
  received("x");
  at(1210);
  sent("*IDN?\r");        // the other direction ends the received line
  at(1215);
  received("ok<>\n");     // and ends the sent one; the LF ends this one
  at(1216);
  received("\x01\xFF");
  EXPECT_TRUE(stopSessionLog());  // the open line is written too
  EXPECT_EQ(readFile(path),
            "2026-12-21 08:15:03.123 < AB<0D><0A>\r\n"
            "2026-12-21 08:15:03.123 < CD\r\n"
            "2026-12-21 08:15:03.323 < x\r\n"
            "2026-12-21 08:15:03.333 > *IDN?<0D>\r\n"
            "2026-12-21 08:15:03.338 < ok<3C>><0A>\r\n"
            "2026-12-21 08:15:03.339 < <01><FF>\r\n");
  EXPECT_FALSE(sessionLogRunning());
}

// The gap between a and b is exactly 100 ms, which already counts as idle, so b must open a line
// of its own stamped .223 even though no tick saw the gap.
TEST_F(SessionLogTest, AnIdleGapEndsTheLineByTheBytesTimesNotByWhenTheTickRuns) {
  ASSERT_TRUE(startSessionLog(path.string().c_str()));
  received("a");
  at(1100);  // no tick in between
  received("b");
  at(1150);
  EXPECT_TRUE(sessionLogTick());
  EXPECT_EQ(readFile(path), "2026-12-21 08:15:03.123 < a\r\n") << "b is 50 ms old: still open";
  at(1200);
  EXPECT_TRUE(sessionLogTick());
  EXPECT_EQ(readFile(path),
            "2026-12-21 08:15:03.123 < a\r\n"
            "2026-12-21 08:15:03.223 < b\r\n");
}

TEST_F(SessionLogTest, AStreamWithoutLineEndsIsWrittenWithinASecondAndAtTheLengthCap) {
  ASSERT_TRUE(startSessionLog(path.string().c_str()));
  // The 10 ms steps never reach the idle limit, so only age can end this line. The bytes from t =
  // 0 to 990 make 100; the one at t = 1000 finds the line a full second old and starts the next.
  for (uint32_t t = 0; t <= 1100; t += 10) {
    at(1000 + t);
    received("z");
    sessionLogTick();
  }
  std::vector<LogLine> lines = parse(readFile(path));
  ASSERT_EQ(lines.size(), 1u) << "the line that reached one second is written";
  EXPECT_EQ(lines[0].bytes, std::string(100, 'z'));
  EXPECT_EQ(lines[0].stamp, "2026-12-21 08:15:03.123");
  stopSessionLog();

  ASSERT_TRUE(startSessionLog(path.string().c_str()));
  at(5000);
  received(std::string(kLogLineBytes * 2 + 5, 'q'));
  stopSessionLog();
  lines = parse(readFile(path));
  // The second start appended to the same file: the line of 100 z, the 11 z still open at the
  // first stop, then two full lines of q and the remaining 5.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2].bytes.size(), kLogLineBytes);
  EXPECT_EQ(lines[3].bytes.size(), kLogLineBytes);
  EXPECT_EQ(lines[4].bytes.size(), 5u);
}

TEST_F(SessionLogTest, AnExistingFileGrowsAndAFileThatDoesNotOpenStartsNothing) {
  // The temporary stream is destroyed at the end of this statement, so its text is in the file
  // before the log opens it.
  std::ofstream(path, std::ios::binary) << "earlier\r\n";
  ASSERT_TRUE(startSessionLog(path.string().c_str()));
  received("new\n");
  stopSessionLog();
  EXPECT_EQ(readFile(path), "earlier\r\n2026-12-21 08:15:03.123 < new<0A>\r\n");
  EXPECT_FALSE(startSessionLog((dir / "no" / "such.log").string().c_str()));
  EXPECT_FALSE(sessionLogRunning());
  received("dropped");  // no log: nothing happens
}

TEST_F(SessionLogTest, TheLinesGiveBackExactlyTheBytesOfBothDirectionsWithTimesInOrder) {
  // The fixed seed makes every run use the same chunks, gaps and ticks, so a failure can be
  // repeated.
  std::mt19937 random(17);
  ASSERT_TRUE(startSessionLog(path.string().c_str()));
  std::string in, out;
  uint32_t now = 1000;
  for (int i = 0; i < 3000; ++i) {
    // About a third of the steps draw a gap of up to 299 ms, which can cross the idle limit; the
    // others add 0 to 4 ms and keep lines open.
    now += random() % 3 == 0 ? random() % 300 : random() % 5;
    at(now);
    std::string chunk(1 + random() % 40, '\0');
    for (char& c : chunk) {
      // LF, CR and '<' are drawn far more often than chance would give, since they are the bytes
      // that end lines or need escaping.
      int kind = static_cast<int>(random() % 10);
      c = static_cast<char>(kind == 0 ? '\n' : kind == 1 ? '\r' : kind == 2 ? '<' : random() % 256);
    }
    if (random() % 4 == 0) {
      sent(chunk);
      out += chunk;
    } else {
      received(chunk);
      in += chunk;
    }
    if (random() % 8 == 0) {
      ASSERT_TRUE(sessionLogTick());
    }
  }
  ASSERT_TRUE(stopSessionLog());
  std::vector<LogLine> lines = parse(readFile(path));
  EXPECT_EQ(joined(lines, '<'), in);
  EXPECT_EQ(joined(lines, '>'), out);
  // The stamps have a fixed width with the largest unit first, so comparing them as text compares
  // the times. Equal stamps are allowed, as several lines can begin in the same millisecond.
  for (size_t i = 1; i < lines.size(); ++i)
    ASSERT_LE(lines[i - 1].stamp, lines[i].stamp) << "line " << i;
}

TEST_F(SessionLogTest, ConcurrencyTheReaderAndTheWindowThreadLogAtOnceAndNothingIsLost) {
  // The fake time stays at 1000 throughout, so neither idle time nor age ends a line here.
  ASSERT_TRUE(startSessionLog(path.string().c_str()));
  std::string in, out;
  for (int i = 0; i < 20000; ++i) in += static_cast<char>(i % 7 == 0 ? '\n' : 'a' + i % 26);
  for (int i = 0; i < 5000; ++i) out += static_cast<char>(i % 5 == 0 ? '\r' : '0' + i % 10);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // substr cuts the last piece short: 20000 bytes make 1538 pieces of 13 and one of 6.
    for (size_t i = 0; i < in.size(); i += 13) received(in.substr(i, 13));
    done = true;
  });
  for (size_t i = 0; i < out.size(); i += 3) {
    sent(out.substr(i, 3));
    if (i % 30 == 0) {
      ASSERT_TRUE(sessionLogTick());
    }
  }
  while (!done) ASSERT_TRUE(sessionLogTick());
  // The join comes before the stop, so no received byte can arrive once the log is closed.
  reader.join();
  ASSERT_TRUE(stopSessionLog());
  std::vector<LogLine> lines = parse(readFile(path));
  // How the two threads interleave differs from run to run, so each direction is compared by
  // itself.
  EXPECT_EQ(joined(lines, '<'), in);
  EXPECT_EQ(joined(lines, '>'), out);
}

}  // namespace
