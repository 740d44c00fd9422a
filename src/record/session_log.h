// The session log: every byte received and sent, as it comes, in a text file of timestamped
// lines, for as long as the user lets it run. Independent of the recorder (record/recorder.h):
// both can run at once.
//
// Index
//   kLogIdleBreak        a line ends after this long without bytes (100 ms)
//   kLogLineAge          a line is written out once it is this old, whatever comes (1 s)
//   kLogLineBytes        and once it holds this many bytes
//   kLogTick             how often the front end calls sessionLogTick while a log runs
//   kCannotWriteLog      the message for a log file that cannot be opened or written
//   startSessionLog      open (append to) the file; the log runs
//   stopSessionLog       everything written, the file closed
//   sessionLogRunning
//   logReceivedBytes     the reader's hook: bytes read from the port
//   logSentBytes         the transmit hook: bytes handed to the port, in the wire's order
//   sessionLogTick       ends idle lines and writes what is complete to the file
//   SessionLogClock, formatLogTimestamp, escapeLogByte   the formatting, for the tests
//
// A line is: the time of its first byte, "YYYY-MM-DD HH:MM:SS.mmm" (local time), a space,
// "<" for received or ">" for sent bytes, a space, the bytes, CR LF. Bytes 20h..7Eh stand for
// themselves, except "<" (3Ch); every other byte, and "<", is written as "<" two upper-case
// hexadecimal digits ">" ("<0D>", "<3C>"), so the lines give back exactly the bytes. A line
// holds bytes of one direction and ends after a LF (so also after CR LF), when the other
// direction's bytes come, after kLogIdleBreak without bytes, once it is kLogLineAge old, or at
// kLogLineBytes bytes. Whether a line ended by the idle rule depends only on the times of its
// bytes (platformMilliseconds), not on when the tick runs. Timestamps are the local time at
// the start of the log plus the monotonic milliseconds since, so they never go back, even
// when the wall clock is set back or daylight saving ends while the log runs.
//
// Nothing is lost: complete lines wait in memory only until the next tick (which writes and
// flushes them), a line is complete within kLogLineAge, and stopSessionLog (Stop log, and
// exit) writes the open line too. There is no size limit. A file that cannot be written stops
// the log, with the message.
//
// Threads: start, stop and the tick on the window thread; logReceivedBytes on the reader
// thread; logSentBytes on whichever thread transmits (the serial link calls it under its
// transmit lock, so two threads' bytes are logged in the order they went). The line and the
// lines waiting are under the log's own lock, which is held only to format, never across a
// file write or a call into the window; the file belongs to the window thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr uint32_t kLogIdleBreak = 100;
constexpr uint32_t kLogLineAge = 1000;
constexpr uint32_t kLogLineBytes = 1024;
constexpr uint32_t kLogTick = 50;

extern const char kCannotWriteLog[];  // "CANNOT WRITE LOG FILE"

// Opens `path` for appending (a new file is made; an existing one grows) and starts the log.
// A log already running is stopped first. False (nothing runs) when the file does not open.
bool startSessionLog(const char* path);
// Ends the open line, writes everything and closes the file. Nothing happens when no log runs.
// False when the last write failed.
bool stopSessionLog();
bool sessionLogRunning();

void logReceivedBytes(const uint8_t* bytes, uint32_t count);
void logSentBytes(const uint8_t* bytes, uint32_t count);

// Ends the open line when it is idle or old enough, and writes and flushes the complete lines.
// False when the write failed: the log has then stopped and the caller shows kCannotWriteLog.
bool sessionLogTick();

// The wall-clock reading taken at the start of a log: local time, in milliseconds since
// 1970-01-01 00:00 of the local calendar, and the monotonic clock at that moment.
struct SessionLogClock {
  int64_t localStartMs;
  uint32_t monotonicStart;
};
// The clock the next startSessionLog uses instead of reading the time (tests); null: the time.
void setSessionLogClock(const SessionLogClock* clock);

// "YYYY-MM-DD HH:MM:SS.mmm" of a local time in milliseconds since 1970 (23 characters and a
// NUL into `out`).
void formatLogTimestamp(int64_t localMs, char out[24]);
// Appends byte's log form (itself, or "<XX>") to `out`.
void escapeLogByte(uint8_t byte, std::string& out);
