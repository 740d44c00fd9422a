// The reader thread on a termios device: waits in poll() for received bytes, for the device to
// take more of a write in flight and for closePort's wake-up; counts or reports line errors;
// reads what has arrived, chunk by chunk, into the receiveBuffer for the receive road
// (serial/receive.h); notices a device that has gone and says so ("COMM PORT LOST").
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
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

// How often an idle reader looks at the error counters, in milliseconds. A real line brings
// an error with a byte, which wakes the reader anyway; this finds one counted without a byte
// (the tests' pty shim raises the counters on their own) at a cost of four ioctls a second.
constexpr int kCounterLook = 250;

// Set when the device has gone (POLLHUP, POLLERR, EIO, end of file): the next wait fails.
bool deviceGone = false;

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

// After the user's answer to a line error: what was received or waited to be sent is
// discarded (the write in flight and the queue included, as a purge aborts a pending write),
// and the error state is cleared.
void stopForLineError() {
  windowAskLineError();
  tcflush(portLink.portFd, TCIOFLUSH);
  abortWrites();
  uint32_t now = 0;
  if (portLink.countersKept && readCounters(&now)) portLink.errorsSeen = now;
  portLink.marked.held = 0;
  portLink.marksSeen = 0;
}

bool posixWaiting(uint32_t* count) {
  int waiting = 0;
  if (ioctl(portLink.portFd, FIONREAD, &waiting) != 0 || waiting < 0) return false;
  *count = static_cast<uint32_t>(waiting);
  return true;
}

// A read that brought nothing: none there (EAGAIN), or the device gone (end of file, EIO).
void readEnded(ssize_t n) {
  if (n == 0 || (errno != EAGAIN && errno != EINTR)) deviceGone = true;
}

bool posixRead(uint16_t want, uint16_t* got) {
  if (portLink.countersKept) {
    ssize_t n = read(portLink.portFd, workArea->receiveBuffer, want);
    if (n <= 0) {
      readEnded(n);
      return false;
    }
    *got = static_cast<uint16_t>(n);
    return true;
  }
  // Marked input: at most one byte less than the buffer, since a 0xFF held from the last read
  // may come out as a byte of its own.
  uint8_t marked[kReceiveCapacity];
  size_t ask = want < kReceiveCapacity - 1 ? want : kReceiveCapacity - 1;
  ssize_t n = read(portLink.portFd, marked, ask);
  if (n <= 0) {
    readEnded(n);
    return false;
  }
  uint32_t marks = 0;
  size_t length = unmarkInput(&portLink.marked, marked, static_cast<size_t>(n),
                              workArea->receiveBuffer, &marks);
  if (marks != 0) {
    portLink.marksSeen += marks;
    // With the question to come, the chunk goes the way of the purge after it.
    if (settings.stopOnError == 1) return false;
  }
  *got = static_cast<uint16_t>(length);
  return true;
}

bool posixStopping() { return portLink.stopping != 0; }

const PortReads posixReads = {posixWaiting, posixRead, posixStopping};

}  // namespace

void readerThread() {
  onReaderThread = true;
  deviceGone = false;
  paceRepaints(true);
  uint32_t mask = 0;
  while (waitForEvent(&mask)) {
    if (mask & kEventError) {
      if (settings.stopOnError == 1) {
        stopForLineError();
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
  if (!portLink.stopping) {
    portLink.lostShown = 1;
    windowShowPortLost();
  }
  uint64_t one = 1;
  ssize_t ignored = write(portLink.doneFd, &one, sizeof one);
  (void)ignored;
}
