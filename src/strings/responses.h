// Automatic responses: per pair n (1..9), how far the received data have come through Rn, and
// whether a received chunk has just completed one of them (the reader then sends An).
//
// Index
//   kMatchDisabled        state of a pair that is not armed
//   kNoResponse           matchResponses result when no pair was completed
//   rebuildMatchStates    arm the pairs whose R and A strings are both non-empty, progress 0
//   matchResponses        feed the chunk in the receiveBuffer to every armed pair
//   preparedStringsLock   the lock over the prepared strings and the match states
//
// State: the nine bytes workArea->matchStates (index 0..8 for pairs 1..9). A value 0..L-1 is the
// number of bytes of R matched in a row; kMatchDisabled marks a pair that is not armed. A pair
// is armed exactly when, at the last rebuild, its R and its A string were both non-empty.
//
// Threads: matchResponses runs on the reader thread, rebuildMatchStates and every change of the
// strings on the window thread. They are kept apart by preparedStringsLock(): the reader holds
// it while it matches a chunk and copies the answer; the window thread takes it (with
// lockShared, platform/seam.h) while it rewrites strings or states (loadConfiguration, the editors).
// Neither function below takes the lock itself.
#pragma once

#include <cstdint>
#include <mutex>

constexpr uint8_t kMatchDisabled = 255;
constexpr uint8_t kNoResponse = 9;

// For each pair: state 0 when both its R length and its A length are non-zero, else
// kMatchDisabled. Progress made so far is dropped.
// Window thread, with preparedStringsLock() held when a reader thread may be running.
void rebuildMatchStates();

// Feeds the first `count` bytes of workArea->receiveBuffer (at most 257 are looked at) to the
// pairs, byte by byte and pair by pair in index order. A byte equal to R[state] advances that
// pair, any other byte puts it back to 0 without comparing the byte again with R[0] (plain
// prefix counting, no fall-back). The first pair whose state reaches the length of its R string
// is the result 0..8: every armed pair is then put back to 0 and the rest of the chunk is not
// examined. kNoResponse (9) when the chunk completes nothing, and at once for count 0.
// A state is bounded by the current length of its R string (which the editors may have
// shortened since the last rebuild): progress that no longer fits starts again from 0, and a
// pair whose R string is now empty never completes. No comparison reads past a string's length
// or its 112-byte slot.
// Reader thread, with preparedStringsLock() held.
uint8_t matchResponses(uint16_t count);

// The lock over the prepared strings and the match states (see Threads above).
std::mutex& preparedStringsLock();
