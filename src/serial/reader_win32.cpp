// The reader thread: waits for port events, counts or reports line errors, and reads what
// has arrived, chunk by chunk, into the receiveBuffer for the receive road (serial/receive.h).
// While it waits it also counts completed writes and sends what queued behind them, and it
// notices a device that has gone, which it reports to the window thread before it ends.
#include "serial/port_win32.h"

#include "screen/grid.h"
#include "serial/line_settings.h"
#include "serial/receive.h"
#include "serial/reconnect_win32.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

// How long a cancelled read or wait is given to end before the reader leaves it to the system.
constexpr DWORD kCancelGrace = 1000;
// How often a reader that waits for an event looks whether the device is still there: under
// Wine a wait on a device that has gone (a USB adapter pulled, a pty whose other side ended)
// may never end, since its poll of the queue just fails again and again. Four looks a second
// keep the report of the loss well within a second of it, for one cheap call each (Wine itself
// polls the port every millisecond meanwhile).
constexpr DWORD kHealthCheck = 250;

// Whether the port still answers: ClearCommError fails once the device is gone. It only reads
// the queue counts and the error state (which the reader clears before each read anyway).
bool portAnswers() {
  DWORD errors = 0;
  COMSTAT status;
  return ClearCommError(portLink.portHandle, &errors, &status) != 0;
}

// Completes an overlapped operation started on the read record. While it is pending the
// thread also watches stopEvent (which closePort sets only when the cleared mask and the purge
// have not completed the operation: it is then cancelled and given a while to end) and, while a
// write is in flight, the write's event, so that a completed write is counted and the bytes
// queued behind it go without waiting for received data. The screen's repaint requests are
// paced (screen/grid.h): while one is owed, the wait is cut after the pacing interval to make
// it (the stream has paused), then goes on; one wait call either way, so a stream costs no
// more calls than before. False when the operation failed, the device is gone (the operation
// is then cancelled as on a stop) or the link is stopping.
bool completeRead(BOOL started, DWORD* transferred) {
  HANDLE port = portLink.portHandle;
  OVERLAPPED& read = portLink.records->readOverlapped;
  if (!started) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    for (;;) {
      HANDLE waits[4] = {read.hEvent, portLink.stopEvent, portLink.wakeEvent,
                         portLink.records->writeOverlapped.hEvent};
      DWORD count = portLink.writePending ? 4 : 3;
      bool owed = repaintOwed();
      DWORD patience = owed ? kRepaintInterval : kHealthCheck;
      DWORD woken = WaitForMultipleObjects(count, waits, FALSE, patience);
      if (woken == WAIT_OBJECT_0) break;
      if (woken == WAIT_TIMEOUT && owed) {
        payOwedRepaint(mainWindow);
        continue;
      }
      if (woken == WAIT_TIMEOUT && portAnswers()) continue;
      if (woken == WAIT_OBJECT_0 + 2) continue;  // a write went in flight: wait for it too
      if (woken == WAIT_OBJECT_0 + 3) {
        settleWrites();
        continue;
      }
      // Wine's event wait ends only when the mask changes (CancelIo does not reach it): the
      // device is gone or the link is closing, so the mask goes.
      CancelIo(port);
      SetCommMask(port, 0);
      if (WaitForSingleObject(read.hEvent, kCancelGrace) != WAIT_OBJECT_0)
        portLink.readAbandoned = 1;
      return false;
    }
    // The event has fired, so the operation is over, whatever its status block says: under
    // Wine the thread that started a comm event wait can write "pending" into the block after
    // the driver's helper has completed it. A waiting GetOverlappedResult takes the event as
    // the completion; a non-waiting one would report ERROR_IO_INCOMPLETE.
    if (!GetOverlappedResult(port, &read, transferred, TRUE)) return false;
  }
  return portLink.stopping == 0;
}

// Waits for the next event of the mask; false when the wait fails (the link is closing, or
// the device is gone).
bool waitForEvent(DWORD* mask) {
  DWORD& eventMask = portLink.records->eventMask;
  eventMask = 0;
  AcquireSRWLockExclusive(&portLink.waitLock);
  if (portLink.stopping) {
    ReleaseSRWLockExclusive(&portLink.waitLock);
    return false;
  }
  // No ResetEvent: WaitCommEvent and ReadFile reset the record's event when they start, and
  // the extra call is a server round trip per chunk under Wine.
  BOOL started = WaitCommEvent(portLink.portHandle, &eventMask, &portLink.records->readOverlapped);
  DWORD failure = started ? 0 : GetLastError();
  ReleaseSRWLockExclusive(&portLink.waitLock);
  if (!started && failure != ERROR_IO_PENDING) return false;
  SetLastError(failure);
  DWORD unused = 0;
  bool done = completeRead(started, &unused);
  *mask = eventMask;
  return done;
}

// Asks the user what to do about a line error, then discards what was received or queued
// until now and clears the error. The box is modal on this thread. A closePort meanwhile (a
// reopening, the exit) answers it with Retry, and the reader then ends at its next wait; once
// the link is closing the box is not shown at all.
void stopForLineError() {
  portLink.boxAnswer = IDRETRY;
  int answer = IDRETRY;
  if (!portLink.stopping)
    answer = MessageBoxA(mainWindow, "Communication ERROR!!!", programTitle,
                         MB_RETRYCANCEL | MB_ICONERROR);
  portLink.boxAnswer = 0;
  if (answer == IDCANCEL) PostMessageA(mainWindow, WM_DESTROY, 0, 0);
  PurgeComm(portLink.portHandle, kPurgeAll);
  DWORD discarded = 0;
  ClearCommError(portLink.portHandle, &discarded, nullptr);
}

bool portWaiting(uint32_t* count) {
  if (!ClearCommError(portLink.portHandle, &portLink.lineErrorFlags, &portLink.portStatus))
    return false;
  *count = portLink.portStatus.cbInQue;
  return true;
}

bool portRead(uint16_t want, uint16_t* got) {
  DWORD transferred = 0;
  BOOL started = ReadFile(portLink.portHandle, workArea->receiveBuffer, want, &transferred,
                          &portLink.records->readOverlapped);
  if (!completeRead(started, &transferred)) return false;
  *got = static_cast<uint16_t>(transferred);
  return true;
}

bool portStopping() { return portLink.stopping != 0; }

const PortReads win32Reads = {portWaiting, portRead, portStopping};

// Tells the window thread that the port stopped working while it was open, so the terminal
// is not silently dead: it shows so in the title and tries the port again until the device is
// back (serial/reconnect_win32.h). Posted, never waited for: the window stays in use, and a
// close of this opening meanwhile makes the report stale (the window thread sees the number).
void reportLostPort() {
  if (mainWindow) PostMessageA(mainWindow, kPortLostMessage, portLink.opening, 0);
}

}  // namespace

DWORD WINAPI readerThread(LPVOID) {
  paceRepaints(true);
  DWORD mask = 0;
  while (waitForEvent(&mask)) {
    if (mask & kEventError) {
      if (settings.stopOnError == 1) {
        stopForLineError();
        // The event after the box decides what happens next; an error in it is neither shown
        // nor counted.
        if (!waitForEvent(&mask)) {
          if (portLink.stopping) break;
          mask = 0;
        }
      } else {
        state.errorCount += 1;
      }
    }
    if (mask & kEventRxChar) receiveWaiting(win32Reads);
  }
  // What the last chunks put on the screen is painted although no further wait will end.
  payOwedRepaint(mainWindow);
  // A wait that failed while nobody is closing the link: the device is gone or broken.
  if (!portLink.stopping) reportLostPort();
  return 0;
}
