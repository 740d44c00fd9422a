// The road of one received chunk: count, record, show, match, answer. The reader thread
// (serial/reader_win32.cpp) reads the chunk into workArea->receiveBuffer and hands it here;
// everything after the read is platform-neutral and tested natively.
//
// Threads: reader thread only. It shares with the window thread: the counters (atomics), the
// recorder (serialised inside it), the grid (putText serialises itself), the match states and
// prepared strings (preparedStringsLock, held here while matching and copying the answer) and
// the port's writes (transmit serialises itself). screenMode and frozen are read once per
// chunk, before it is counted.
#pragma once

#include <cstdint>

// How many of `waiting` bytes one read takes: at most the 257 of the receiveBuffer.
uint16_t chunkLength(uint32_t waiting);

// What the reader needs of the open port to collect what is waiting (serial/reader_win32.cpp
// gives the Win32 calls; the unit tests give a double).
struct PortReads {
  // ClearCommError: the number of bytes waiting. False when the call failed.
  bool (*waiting)(uint32_t* count);
  // ReadFile of `want` bytes into workArea->receiveBuffer, returning at once. False on failure.
  bool (*read)(uint16_t want, uint16_t* got);
  // Whether the link is being closed.
  bool (*stopping)();
};

// Reads and hands on everything that is waiting, chunk by chunk (at most 257 bytes a read),
// until nothing waits, a call fails, a read brings nothing or the link is being closed. The
// port reports no further event for bytes already received, so what one read leaves is read
// at once rather than left until a further byte arrives. Every chunk read goes to the session
// log (record/session_log.h) before receiveChunk, dropped or not. Returns the number of chunks
// read.
int receiveWaiting(const PortReads& port);

// Whether a chunk read now is dropped: an editor is shown (screenMode 6 or higher) or the
// display is frozen. A dropped chunk is not counted, recorded, shown or matched.
bool chunksDropped();

// Handles the first `length` bytes of workArea->receiveBuffer (1..257):
//   unless chunksDropped(): receivedCount += length; captureBytes while recording; putText in
//   ATTR_RECEIVED with crlfExecute as line control; matchResponses under preparedStringsLock;
//   for a completed pair, transmit its A string and show it in ATTR_SENT with line control 0.
// The answer is copied while the lock is held and sent after it is let go, so a string being
// rewritten on the window thread is never sent half old, half new.
// Returns 1 when the chunk went the whole road, 0 when it was dropped.
int receiveChunk(uint16_t length);
