// The reader thread: waits for port events, counts or reports line errors, and reads what
// has arrived, chunk by chunk, into the receiveBuffer for the receive road (serial/receive.h).
#include "serial/port_win32.h"

#include "screen/grid.h"
#include "serial/line_settings.h"
#include "serial/receive.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

// Completes an overlapped operation started on readOverlapped. While it is pending the thread
// also watches stopEvent, which closePort sets only when the cleared mask and the purge have
// not completed the operation: it is then cancelled and given a while to finish, so that as
// far as the driver lets us nothing refers to the record when closePort releases its event.
// The screen's repaint requests are paced (screen/grid.h): while one is owed, the wait is cut
// after the pacing interval to make it (the stream has paused), then goes on; one wait call
// either way, so a stream costs no more calls than before.
// False when the operation failed or the link is stopping.
bool completeRead(BOOL started, DWORD* transferred) {
  HANDLE port = portLink.portHandle;
  if (!started) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {portLink.readOverlapped.hEvent, portLink.stopEvent};
    DWORD patience = repaintOwed() ? kRepaintInterval : INFINITE;
    DWORD woken = WaitForMultipleObjects(2, waits, FALSE, patience);
    if (woken == WAIT_TIMEOUT) {
      payOwedRepaint(mainWindow);
      woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
    if (woken != WAIT_OBJECT_0) {
      CancelIo(port);
      WaitForSingleObject(portLink.readOverlapped.hEvent, 5000);
      return false;
    }
    if (!GetOverlappedResult(port, &portLink.readOverlapped, transferred, FALSE)) return false;
  }
  return portLink.stopping == 0;
}

// Waits for the next event of the mask; false when the wait fails (the link is closing).
bool waitForEvent(DWORD* mask) {
  *mask = 0;
  AcquireSRWLockExclusive(&portLink.waitLock);
  if (portLink.stopping) {
    ReleaseSRWLockExclusive(&portLink.waitLock);
    return false;
  }
  // No ResetEvent: WaitCommEvent and ReadFile reset the record's event when they start, and
  // the extra call is a server round trip per chunk under Wine.
  BOOL started = WaitCommEvent(portLink.portHandle, mask, &portLink.readOverlapped);
  DWORD failure = started ? 0 : GetLastError();
  ReleaseSRWLockExclusive(&portLink.waitLock);
  if (!started && failure != ERROR_IO_PENDING) return false;
  SetLastError(failure);
  DWORD unused = 0;
  return completeRead(started, &unused);
}

// Asks the user what to do about a line error, then discards what was received or queued
// until now and clears the error. The box is modal on this thread; the window thread keeps
// answering it (closePort included: see its wait for this thread).
void stopForLineError() {
  int answer = MessageBoxA(mainWindow, "Communication ERROR!!!", programTitle,
                           MB_RETRYCANCEL | MB_ICONERROR);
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
                          &portLink.readOverlapped);
  if (!completeRead(started, &transferred)) return false;
  *got = static_cast<uint16_t>(transferred);
  return true;
}

bool portStopping() { return portLink.stopping != 0; }

const PortReads win32Reads = {portWaiting, portRead, portStopping};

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
        if (!waitForEvent(&mask)) mask = 0;
      } else {
        state.errorCount += 1;
      }
    }
    if (mask & kEventRxChar) receiveWaiting(win32Reads);
  }
  // What the last chunks put on the screen is painted although no further wait will end.
  payOwedRepaint(mainWindow);
  return 0;
}
