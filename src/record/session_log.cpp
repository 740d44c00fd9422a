/*
 * Turns received and sent bytes into timestamped text lines appended to a file, without making the
 * threads that log bytes wait for the disk. Bytes build up in one open line under logLock; a
 * finished line moves to the waiting text, which sessionLogTick and stopSessionLog swap out under
 * the lock and write after releasing it. The file itself is touched on the window thread, outside
 * the lock. A tick has to come regularly, since it both writes the waiting lines and closes a line
 * that has gone quiet.
 */
#include "record/session_log.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/seam.h"

const char kCannotWriteLog[] = "CANNOT WRITE LOG FILE";

namespace {

enum Direction : uint8_t { NONE, RECEIVED, SENT };

// Under logLock: whether a log runs, the open line and the complete lines not yet written.
std::mutex logLock;
bool running = false;
// Pairs a local wall time with the monotonic reading taken at the start. Stamps are the first plus
// the time elapsed since the second, so a clock change during a log does not shift them.
SessionLogClock logClock = {0, 0};
Direction lineDirection = NONE;  // NONE: no line is open
uint32_t lineStartedAt = 0;      // monotonic ms of the open line's first byte
uint32_t lastByteAt = 0;
uint32_t lineBytes = 0;
std::string line;     // the open line, timestamp and marker included, without its CR LF
std::string waiting;  // complete lines, CR LF ended

// Window thread only.
FILE* logFile = nullptr;
const SessionLogClock* testClock = nullptr;

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end. 1970-01-01 becomes year
  // 1969, day 306: era 4, yoe 369, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

SessionLogClock readClock() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  int64_t millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
      1000;
  // The remainder is negative for a time before 1970; this brings it back to 0..999.
  if (millis < 0) millis += 1000;
  SessionLogClock c = {0, platformMilliseconds()};
  // Window thread only, and nothing else in the program asks for the local time.
  const std::tm* local = std::localtime(&seconds);
  if (local == nullptr) {
    // Without a local time the stamps fall back to UTC.
    c.localStartMs = static_cast<int64_t>(seconds) * 1000 + millis;
    return c;
  }
  int64_t days = daysFromCivil(local->tm_year + 1900, static_cast<unsigned>(local->tm_mon + 1),
                               static_cast<unsigned>(local->tm_mday));
  // The local calendar fields are counted as if they were UTC, so formatLogTimestamp can split the
  // number again without knowing a time zone.
  c.localStartMs =
      ((days * 24 + local->tm_hour) * 60 + local->tm_min) * 60000 + local->tm_sec * 1000 + millis;
  return c;
}

// Under logLock: the open line joins the complete ones.
void endLine() {
  if (lineDirection == NONE) return;
  waiting += line;
  waiting += "\r\n";
  line.clear();
  lineDirection = NONE;
  lineBytes = 0;
}

// Under logLock.
bool lineIsOver(uint32_t now) {
  // Unsigned differences stay right when the millisecond counter wraps: from 4294967290 to 5 is 11
  // ms.
  return lineDirection != NONE &&
         (now - lastByteAt >= kLogIdleBreak || now - lineStartedAt >= kLogLineAge);
}

void logBytes(Direction direction, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;
  std::lock_guard<std::mutex> hold(logLock);
  if (!running) return;
  // Read after the lock is taken, so it cannot be older than a lastByteAt stored by another
  // thread; an older value would make the unsigned difference huge and end the line.
  uint32_t now = platformMilliseconds();
  for (uint32_t i = 0; i < count; ++i) {
    // Tested before the byte is added, so a full line closes when a further byte arrives, and that
    // byte opens the next line with its own stamp.
    if (lineDirection != direction || lineIsOver(now) || lineBytes >= kLogLineBytes) endLine();
    if (lineDirection == NONE) {
      char stamp[24];
      formatLogTimestamp(logClock.localStartMs + static_cast<uint32_t>(now - logClock.monotonicStart),
                         stamp);
      line += stamp;
      line += direction == RECEIVED ? " < " : " > ";
      lineDirection = direction;
      lineStartedAt = now;
    }
    escapeLogByte(bytes[i], line);
    ++lineBytes;
    lastByteAt = now;
    // The line feed is already in the line as <0A>, so the byte stays visible and the break
    // follows it.
    if (bytes[i] == '\n') endLine();
  }
}

// Window thread: writes `text` to the log file and flushes it; false on failure.
bool writeOut(const std::string& text) {
  if (logFile == nullptr) return false;
  if (text.empty()) return true;
  if (fwrite(text.data(), 1, text.size(), logFile) != text.size()) return false;
  return fflush(logFile) == 0;
}

}  // namespace

void formatLogTimestamp(int64_t localMs, char out[24]) {
  // Rounds down for negative times too: -1 gives day -1 and 86399999 ms within it, which is
  // 23:59:59.999 on 1969-12-31.
  int64_t days = localMs >= 0 ? localMs / 86400000 : -((-localMs + 86399999) / 86400000);
  int64_t inDay = localMs - days * 86400000;
  int64_t year;
  unsigned month, day;
  civilFromDays(days, &year, &month, &day);
  unsigned ms = static_cast<unsigned>(inDay % 1000);
  unsigned s = static_cast<unsigned>(inDay / 1000 % 60);
  unsigned min = static_cast<unsigned>(inDay / 60000 % 60);
  unsigned h = static_cast<unsigned>(inDay / 3600000);
  char text[64];  // the fields are in range; the room is for the compiler's worst case
  snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u",
           static_cast<int>(year % 10000), month, day, h, min, s, ms);
  memcpy(out, text, 23);
  out[23] = '\0';
}

void escapeLogByte(uint8_t byte, std::string& out) {
  static const char digits[] = "0123456789ABCDEF";
  // The '<' is escaped as <3C>, so a bare '<' in the data cannot be mistaken for the start of an
  // escape.
  if (byte >= 0x20 && byte <= 0x7E && byte != '<') {
    out += static_cast<char>(byte);
    return;
  }
  out += '<';
  out += digits[byte >> 4];
  out += digits[byte & 15];
  out += '>';
}

// Keeps the pointer, not a copy: the clock must still exist when startSessionLog reads it. Null
// returns to the real clock.
void setSessionLogClock(const SessionLogClock* c) { testClock = c; }

bool startSessionLog(const char* path) {
  // A running log is finished first, so it stays stopped even when the new file cannot be opened.
  // Append mode keeps what the file already holds.
  stopSessionLog();
  FILE* file = fopen(path, "ab");
  if (file == nullptr) return false;
  SessionLogClock start = testClock != nullptr ? *testClock : readClock();
  std::lock_guard<std::mutex> hold(logLock);
  logFile = file;
  logClock = start;
  lineDirection = NONE;
  lineBytes = 0;
  line.clear();
  waiting.clear();
  running = true;
  return true;
}

bool stopSessionLog() {
  std::string last;
  {
    std::lock_guard<std::mutex> hold(logLock);
    if (!running) return true;
    endLine();
    last.swap(waiting);
    // Cleared in the same locked section that takes the last lines, so no byte can be added after
    // them.
    running = false;
  }
  bool written = writeOut(last);
  bool closed = fclose(logFile) == 0;
  logFile = nullptr;
  return written && closed;
}

bool sessionLogRunning() {
  std::lock_guard<std::mutex> hold(logLock);
  return running;
}

void logReceivedBytes(const uint8_t* bytes, uint32_t count) { logBytes(RECEIVED, bytes, count); }

void logSentBytes(const uint8_t* bytes, uint32_t count) { logBytes(SENT, bytes, count); }

bool sessionLogTick() {
  std::string complete;
  {
    std::lock_guard<std::mutex> hold(logLock);
    if (!running) return true;
    // logBytes notices an expired line when another byte comes; this closes it when none does.
    if (lineIsOver(platformMilliseconds())) endLine();
    complete.swap(waiting);
  }
  if (writeOut(complete)) return true;
  // A failed write ends the log, so false is returned once and later ticks find nothing running
  // and return true.
  stopSessionLog();
  return false;
}
