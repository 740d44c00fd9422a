// The reader thread on a termios device: waits in poll() for received bytes, for the device to
// take more of a write in flight and for closePort's wake-up; counts or reports line errors;
// reads what has arrived, chunk by chunk, into the receiveBuffer for the receive road
// (serial/receive.h); notices a device that has gone and reports it to the window thread,
// which waits for the device to come back (serial/reconnect_posix.h).
#include <errno.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/seam.h"
#include "screen/grid.h"
#include "serial/line_settings.h"
#include "serial/port_posix.h"
#include "serial/receive.h"
#include "serial/reconnect_posix.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

// How often an idle reader looks at the error counters, in milliseconds. A real line brings
// an error with a byte, which wakes the reader anyway; this finds one counted without a byte
// (the tests' pty shim raises the counters on their own) at a cost of four ioctls a second.
constexpr int kCounterLook = 250;

// Set when the device has gone (POLLHUP, POLLERR, EIO, end of file): the next wait fails.
bool deviceGone = false;

// What one read took from the driver and the receive road has not had yet. The driver is
// asked for as much as it holds, and the road gets it in chunks of at most 257 bytes (each
// counted, recorded, shown, matched and answered as one chunk), so a stream costs one read
// per block, not per chunk. A purge and each opening discard it.
constexpr size_t kStageCapacity = 65536;
uint8_t staged[kStageCapacity];
size_t stagedFrom = 0;
size_t stagedTo = 0;

void discardStaged() {
  stagedFrom = 0;
  stagedTo = 0;
}

bool readCounters(uint32_t* sum) {
  struct serial_icounter_struct counts;
  memset(&counts, 0, sizeof counts);
  if (ioctl(portLink.portFd, TIOCGICOUNT, &counts) != 0) return false;
  *sum = static_cast<uint32_t>(counts.frame) + static_cast<uint32_t>(counts.overrun) +
         static_cast<uint32_t>(counts.parity);
  return true;
}

// Whether a line error has come since the last look: a counter moved, or a read found marked
// bytes. Either way it is one error event, however many bytes it touched (as one EV_ERR).
bool errorArrived() {
  bool arrived = false;
  uint32_t now = 0;
  if (portLink.countersKept && readCounters(&now)) {
    arrived = now != portLink.errorsSeen;
    portLink.errorsSeen = now;
  }
  if (portLink.marksSeen != 0) {
    portLink.marksSeen = 0;
    arrived = true;
  }
  return arrived;
}

// Waits for the next event: received bytes (kEventRxChar) and or a line error (kEventError).
// Meanwhile it feeds the write in flight whenever the device takes more, and makes the
// screen's owed repaint once the stream has paused for the pacing interval. False when the
// link is stopping or the device has gone.
bool waitForEvent(uint32_t* mask) {
  *mask = 0;
  for (;;) {
    if (portLink.stopping || deviceGone) return false;
    // Marked bytes of the last read are an error event of their own, at once.
    if (portLink.marksSeen != 0) {
      portLink.marksSeen = 0;
      *mask = kEventError;
      return true;
    }
    struct pollfd waits[2] = {
        {portLink.portFd, static_cast<short>(POLLIN | (portLink.writePending ? POLLOUT : 0)), 0},
        {portLink.wakeFd, POLLIN, 0}};
    bool owed = repaintOwed();
    int patience = owed ? static_cast<int>(kRepaintInterval)
                        : (portLink.countersKept ? kCounterLook : -1);
    int woken = poll(waits, 2, patience);
    if (woken < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (waits[1].revents & POLLIN) {
      uint64_t count;
      ssize_t ignored = read(portLink.wakeFd, &count, sizeof count);
      (void)ignored;
    }
    if (portLink.stopping) return false;
    if (woken == 0 && owed) payOwedRepaint(platformMainWindow());
    short seen = waits[0].revents;
    if (seen & POLLOUT) settleWrites();
    uint32_t events = 0;
    if (errorArrived()) events |= kEventError;
    if (seen & POLLIN) events |= kEventRxChar;
    // Gone: what is still readable is read first, then the next wait fails.
    if (seen & (POLLHUP | POLLERR | POLLNVAL)) {
      deviceGone = true;
      if (!(seen & POLLIN)) return false;
    }
    if (events != 0) {
      *mask = events;
      return true;
    }
  }
}

// Waits for the user's answer to the question, in poll() on the wake-up alone: no byte is
// read meanwhile. False when the link is closed first (closePort then withdraws the box).
bool awaitAnswer() {
  for (;;) {
    if (portLink.stopping) return false;
    if (portLink.questionAnswer >= 0) return true;
    struct pollfd wake = {portLink.wakeFd, POLLIN, 0};
    if (poll(&wake, 1, -1) < 0 && errno != EINTR) return false;
    uint64_t count;
    ssize_t ignored = read(portLink.wakeFd, &count, sizeof count);
    (void)ignored;
  }
}

// Asks the user about a line error; once answered, what was received or waited to be sent is
// discarded (the write in flight and the queue included, as a purge aborts a pending write),
// and the error state is cleared. (For Cancel the window side ends the program.) False when
// the link was closed before the answer.
bool stopForLineError() {
  portLink.questionAnswer = -1;
  portLink.questionAsked = 1;
  windowShowLineError();
  if (!awaitAnswer()) return false;
  portLink.questionAsked = 0;
  tcflush(portLink.portFd, TCIOFLUSH);
  discardStaged();
  abortWrites();
  uint32_t now = 0;
  if (portLink.countersKept && readCounters(&now)) portLink.errorsSeen = now;
  portLink.marked.held = 0;
  portLink.marksSeen = 0;
  return true;
}

// A read that brought nothing: none there (EAGAIN), or the device gone (end of file, EIO).
void readEnded(ssize_t n) {
  if (n == 0 || (errno != EAGAIN && errno != EINTR)) deviceGone = true;
}

// Reads what the driver holds into the stage (unmarked, without counters).
void fillStage() {
  discardStaged();
  if (portLink.countersKept) {
    ssize_t n = read(portLink.portFd, staged, kStageCapacity);
    if (n <= 0) {
      readEnded(n);
      return;
    }
    stagedTo = static_cast<size_t>(n);
    return;
  }
  // Marked input: one byte less than the stage, since a 0xFF held from the last read may
  // come out as a byte of its own.
  static uint8_t marked[kStageCapacity - 1];
  ssize_t n = read(portLink.portFd, marked, sizeof marked);
  if (n <= 0) {
    readEnded(n);
    return;
  }
  uint32_t marks = 0;
  stagedTo = unmarkInput(&portLink.marked, marked, static_cast<size_t>(n), staged, &marks);
  if (marks != 0) {
    portLink.marksSeen += marks;
    // With the question to come, these bytes go the way of the purge after it.
    if (settings.stopOnError == 1) discardStaged();
  }
}

bool posixWaiting(uint32_t* count) {
  if (stagedFrom == stagedTo) fillStage();
  *count = static_cast<uint32_t>(stagedTo - stagedFrom);
  return true;
}

bool posixRead(uint16_t want, uint16_t* got) {
  size_t length = stagedTo - stagedFrom;
  if (length > want) length = want;
  memcpy(workArea->receiveBuffer, staged + stagedFrom, length);
  stagedFrom += length;
  *got = static_cast<uint16_t>(length);
  return length > 0;
}

bool posixStopping() { return portLink.stopping != 0; }

const PortReads posixReads = {posixWaiting, posixRead, posixStopping};

}  // namespace

void readerThread() {
  onReaderThread = true;
  deviceGone = false;
  discardStaged();
  paceRepaints(true);
  uint32_t mask = 0;
  while (waitForEvent(&mask)) {
    if (mask & kEventError) {
      if (settings.stopOnError == 1) {
        if (!stopForLineError()) break;
        // The event after the question decides what happens next; an error in it is neither
        // shown nor counted.
        if (!waitForEvent(&mask)) {
          if (portLink.stopping) break;
          mask = 0;
        }
      } else {
        state.errorCount += 1;
      }
    }
    if (mask & kEventRxChar) receiveWaiting(posixReads);
  }
  // What the last chunks put on the screen is painted although no further wait will end.
  payOwedRepaint(platformMainWindow());
  // A wait that failed while nobody is closing the link: the device is gone or broken.
  if (!portLink.stopping) windowReportPortLost(portLink.opening);
  uint64_t one = 1;
  ssize_t ignored = write(portLink.doneFd, &one, sizeof one);
  (void)ignored;
}
