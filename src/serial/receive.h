// The road of one received chunk: count, record, show, match, answer. The reader thread
// (serial/reader_win32.cpp) reads the chunk into workArea->receiveBuffer and hands it here;
// everything after the read is platform-neutral and tested natively.
//
// Threads: reader thread only. It shares with the window thread: the counters (atomics), the
// recorder (serialised inside it), the grid (putText serialises itself), the match states and
// prepared strings (preparedStringsLock, held here while matching and copying the answer) and
// the port's writes (transmit serialises itself). Whether a chunk is dropped is decided by the
// screen, under the lock that keeps its runs whole, in the same step that counts and shows it
// (putIncomingText): an editor that begins to open while a chunk waits for the screen never
// gets that chunk, nor its answer, drawn onto it.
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

// Whether a chunk read now would be dropped: an editor is shown (screenMode 6 or higher) or the
// display is frozen (a query; receiveChunk leaves the decision to the screen, see above). A
// dropped chunk is not counted, recorded, shown or matched.
bool chunksDropped();

// Handles the first `length` bytes of workArea->receiveBuffer (1..257):
//   putIncomingText in ATTR_RECEIVED with crlfExecute as line control, adding length to
//   receivedCount in the same step; unless that refused it (dropped): captureBytes (which
//   records only while recording); matchResponses under preparedStringsLock; for a completed
//   pair, transmit its A string and show it with putIncomingText in ATTR_SENT, line control 0.
// The chunk is recorded just after it is shown rather than just before, so that a chunk is
// recorded only once the screen has taken it. The answer is copied while the strings lock is
// held and sent after it is let go, so a string being rewritten on the window thread is never
// sent half old, half new; it is sent even if an editor opened after its chunk was shown, and
// then not drawn on the editor.
// Returns 1 when the chunk went the whole road, 0 when it was dropped.
int receiveChunk(uint16_t length);
