// Sending a file (or a large paste) through the transmit path, paced so that the bounded
// transmit queue never drops a byte, with the progress in the title line.
//
// Index
//   kSendTick          how often the front end calls sendTick while a send runs (ms)
//   sendChunkFor       the bytes one step hands to transmit at a line rate
//   sendQuota          how many bytes may go now, given transmitRoom()
//   sendTitleText      " <programTitle>    Sending NAME: 12 of 40 KB"
//   startFileSend      open a file and start sending it
//   startBytesSend     start sending bytes held in memory, echoed like typed keys (Paste)
//   stopSend           end the send (Stop sending, or the end of the bytes)
//   sendRunning        whether a send runs
//   sendTick           one step: the next chunk when the queue is empty, the title, the end
//
// Pacing: a chunk goes only when nothing waits in the transmit queue (transmitRoom() is the
// whole kTransmitQueue), so at most one chunk is queued behind the write in flight, the
// queue never overflows, and Stop sending leaves at most two chunks (about half a second at
// the line rate) to go out. A chunk is a quarter of a second of the line rate (rate / 40
// bytes, 64 to 4096). With no port open transmitRoom() is 0 and the send waits; it goes on
// when a port is open again.
//
// The title: while a send runs, each step that changes the figures sets " <programTitle>
// Sending NAME: S of T KB" (S the KiB sent, rounded down; T the KiB of the whole, rounded
// up), unless the display is frozen (its title stays). When the send ends, by Stop sending or
// at the end, the summary title comes back. Sent bytes are not echoed, except for a paste.
//
// Threads: window thread only (the front end's timer, menu and clipboard handlers). transmit
// and the title calls it makes are the serial link's and the settings' own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/seam.h"

constexpr uint32_t kSendTick = 20;

uint32_t sendChunkFor(uint32_t rate);
// 0 unless room is capacity (the queue is empty); then sendChunkFor(rate).
uint32_t sendQuota(uint32_t room, uint32_t capacity, uint32_t rate);
// The progress title into `out` (NUL-terminated, cut to `capacity`).
void sendTitleText(const char* name, uint64_t sent, uint64_t total, char* out, size_t capacity);

// Opens `path` for reading and starts sending it; the title's NAME is the part after the last
// backslash or slash. A send already running is stopped first. False when the file does not
// open (nothing runs then).
bool startFileSend(const char* path);
// Starts sending a copy of `count` bytes, each echoed on `view` in ATTR_SENT as it goes (a CR
// or LF starting a new line as echoPasted says), with `name` in the title. False, with
// nothing started, while another send runs.
bool startBytesSend(WindowRef view, const char* name, const uint8_t* bytes, size_t count);
// Ends the send, closes its file and sets the summary title. Nothing when none runs.
void stopSend();
bool sendRunning();
// One step, on the front end's timer every kSendTick while sendRunning().
void sendTick();
// What the running (or last) send has handed to transmit, in bytes.
uint64_t sendProgress();
