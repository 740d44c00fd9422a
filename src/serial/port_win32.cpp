// Port control and transmission on a Win32 communications handle, with overlapped I/O.
#include "serial/port_win32.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/seam.h"
#include "record/session_log.h"
#include "serial/line_settings.h"
#include "serial/port.h"
#include "serial/reconnect_win32.h"
#include "settings/settings.h"

PortLink portLink = {INVALID_HANDLE_VALUE};  // the rest zeroed; waitLock: SRWLOCK_INIT

namespace {

// Serialises transmit on the two threads, the reader's settling of writes and closePort's last
// look at the write record. Held only for non-blocking calls.
std::mutex transmitLock;

constexpr DWORD kPortQueue = kPortQueueSize;
// closePort's bounds. The reader normally ends within milliseconds of the cleared mask; a
// cancelled write normally ends at once (a write that only ends when its handle is closed
// takes the whole grace: the link's test bounds the close far below it).
constexpr DWORD kReaderGrace = 1000;
constexpr DWORD kCancelGrace = 2000;
// How often closePort, while it waits for the reader, answers a message box the reader has
// just put up (one that came after the last look).
constexpr DWORD kBoxLook = 50;

// Waits up to `ms` milliseconds (INFINITE: for good) for the reader thread to end; true when it
// has. On the window thread the reader may at this moment wait for it (UpdateWindow's paint,
// SetWindowText, its message box's owner): the messages sent by other threads are answered
// while waiting, and nothing posted is taken from the queue.
bool awaitReader(HANDLE thread, DWORD ms) {
  DWORD windowThread = mainWindow ? GetWindowThreadProcessId(mainWindow, nullptr) : 0;
  if (windowThread != GetCurrentThreadId()) return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
  DWORD start = GetTickCount();
  for (;;) {
    DWORD left = INFINITE;
    if (ms != INFINITE) {
      DWORD spent = GetTickCount() - start;
      if (spent >= ms) return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
      left = ms - spent;
    }
    DWORD woken = MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_SENDMESSAGE);
    if (woken == WAIT_OBJECT_0) return true;
    if (woken == WAIT_FAILED) return false;
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

void closeEvent(HANDLE& event) {
  if (event) CloseHandle(event);
  event = nullptr;
}

// Answers a message box of the reader thread with `answer` (the box's own dialog: the thread
// may also own an input method window, which is left alone).
BOOL CALLBACK answerReaderBox(HWND window, LPARAM answer) {
  char name[16] = "";
  GetClassNameA(window, name, sizeof name);
  if (strcmp(name, "#32770") == 0) PostMessageA(window, WM_COMMAND, answer, 0);
  return TRUE;
}

// Closing answers the box the reader shows: the lost-port message (only information) with OK,
// the line error's question with Retry (its Cancel would end the program; Retry lets the
// reader discard what waits and see that the link is closing).
void answerReaderBoxes() {
  int answer = portLink.boxAnswer;
  if (answer != 0) EnumThreadWindows(portLink.readerThreadId, answerReaderBox, answer);
}

// Waits for the reader thread to end, answering its message box meanwhile: at once, and
// again every kBoxLook for a box that it was about to show. After kReaderGrace, stopEvent
// tells a reader still in an operation that the cleared mask and the purge did not end to
// cancel it and go.
void endReader() {
  DWORD start = GetTickCount();
  bool told = false;
  for (;;) {
    answerReaderBoxes();
    if (awaitReader(portLink.readerThreadHandle, kBoxLook)) return;
    if (!told && GetTickCount() - start >= kReaderGrace) {
      SetEvent(portLink.stopEvent);
      told = true;
    }
  }
}

// Releases each abandoned record whose operations have all ended: the system has signalled
// their events, after its last write into the record. The others stay for a later look.
void releaseAbandoned() {
  PortRecords** link = &portLink.abandoned;
  while (*link) {
    PortRecords* records = *link;
    bool readEnded =
        !records->readLeft || WaitForSingleObject(records->readOverlapped.hEvent, 0) == WAIT_OBJECT_0;
    bool writeEnded = !records->writeLeft ||
                      WaitForSingleObject(records->writeOverlapped.hEvent, 0) == WAIT_OBJECT_0;
    if (!readEnded || !writeEnded) {
      link = &records->nextAbandoned;
      continue;
    }
    *link = records->nextAbandoned;
    closeEvent(records->readOverlapped.hEvent);
    closeEvent(records->writeOverlapped.hEvent);
    free(records);
  }
}

void abandonOpening() {
  if (portLink.records) {
    closeEvent(portLink.records->readOverlapped.hEvent);
    closeEvent(portLink.records->writeOverlapped.hEvent);
  }
  closeEvent(portLink.stopEvent);
  closeEvent(portLink.wakeEvent);
  CloseHandle(portLink.portHandle);
  portLink.portHandle = INVALID_HANDLE_VALUE;
}

// ---- writes (transmit lock held in all of these) ----

// Counts a write that has ended: what the system reports as transferred, also for a write
// that failed or was cancelled part way.
void countFinishedWrite() {
  DWORD transferred = 0;
  GetOverlappedResult(portLink.portHandle, &portLink.records->writeOverlapped, &transferred,
                      TRUE);
  state.transmittedCount += transferred;
  portLink.writePending = false;
}

// Whether the write in flight has ended; counts it when it has. Never waits. The status block
// is the quick answer; the event decides when the block still says pending (Wine can write
// "pending" over a finished status block; a fired event is the completion).
bool writeEnded() {
  if (!portLink.writePending) return true;
  OVERLAPPED& write = portLink.records->writeOverlapped;
  if (!HasOverlappedIoCompleted(&write) && WaitForSingleObject(write.hEvent, 0) != WAIT_OBJECT_0)
    return false;
  countFinishedWrite();
  return true;
}

// Writes the first `length` bytes of the write record. Returns at once; a write that the
// device cannot take now stays in flight.
void startWrite(DWORD length) {
  OVERLAPPED& write = portLink.records->writeOverlapped;
  write.Offset = 0;
  write.OffsetHigh = 0;
  DWORD written = 0;
  if (WriteFile(portLink.portHandle, portLink.records->writeBytes, length, &written, &write)) {
    countFinishedWrite();  // finished already: counted from its status block
    return;
  }
  if (GetLastError() == ERROR_IO_PENDING) portLink.writePending = true;
  // Any other failure: nothing left, nothing is counted.
}

// When no write is in flight, the queued bytes go.
void sendQueue() {
  if (portLink.writePending || portLink.queuedLength == 0) return;
  DWORD length = portLink.queuedLength;
  memcpy(portLink.records->writeBytes, portLink.queue, length);
  portLink.queuedLength = 0;
  startWrite(length);
}

// Ends the write in flight for closePort: cancels it and gives the cancellation `ms` to
// arrive. True when the write has ended (and is counted).
bool cancelWrite(DWORD ms) {
  if (writeEnded()) return true;
  CancelIoEx(portLink.portHandle, &portLink.records->writeOverlapped);
  if (WaitForSingleObject(portLink.records->writeOverlapped.hEvent, ms) != WAIT_OBJECT_0)
    return false;
  countFinishedWrite();
  return true;
}

}  // namespace

void settleWrites() {
  lockShared(transmitLock);
  if (portLink.records && writeEnded()) sendQueue();
  transmitLock.unlock();
}

bool portIsOpen() { return portLink.portHandle != INVALID_HANDLE_VALUE; }

uint8_t enumeratePorts() {
  HMENU portMenu = nullptr;
  if (mainMenu) {
    MENUITEMINFOA popup;
    memset(&popup, 0, sizeof popup);
    popup.cbSize = sizeof popup;
    popup.fMask = MIIM_SUBMENU;
    if (GetMenuItemInfoA(mainMenu, 1, TRUE, &popup)) portMenu = popup.hSubMenu;
  }
  uint8_t count = 0;
  for (uint8_t n = 0; n < kPortCount; ++n) {
    char path[kDevicePathCapacity];
    bool present = false;
    if (devicePath(n, path)) {
      HANDLE probe = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe != INVALID_HANDLE_VALUE) {
        // A handle that is no communications device (Wine opens a COM name mapped to a
        // missing path) counts as no port.
        DCB probeState;
        memset(&probeState, 0, sizeof probeState);
        probeState.DCBlength = sizeof probeState;
        present = GetCommState(probe, &probeState) != 0;
        CloseHandle(probe);
      }
    }
    if (present) {
      ++count;
      continue;
    }
    if (!portMenu) continue;
    char text[128];
    MENUITEMINFOA item;
    memset(&item, 0, sizeof item);
    item.cbSize = sizeof item;
    item.fMask = MIIM_BITMAP | MIIM_CHECKMARKS | MIIM_DATA | MIIM_FTYPE | MIIM_ID | MIIM_STATE |
                 MIIM_STRING | MIIM_SUBMENU;
    item.dwTypeData = text;
    item.cch = sizeof text - 1;
    if (GetMenuItemInfoA(portMenu, n, TRUE, &item)) {
      item.fState = MFS_GRAYED;
      item.dwTypeData = text;
      SetMenuItemInfoA(portMenu, n, TRUE, &item);
    }
  }
  portLink.portHandle = INVALID_HANDLE_VALUE;
  return count;
}

int openPort(uint8_t portIndex) {
  stopReconnect();
  return openPortLink(portIndex);
}

int openPortLink(uint8_t portIndex) {
  char path[kDevicePathCapacity];
  if (!devicePath(portIndex, path)) return 0;
  releaseAbandoned();
  portLink.portHandle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (portLink.portHandle == INVALID_HANDLE_VALUE) return 0;
  HANDLE port = portLink.portHandle;

  // The results of the configuration calls are not used: a device that refuses a setting
  // keeps what it had, and the port is open all the same.
  SetCommMask(port, kPortEventMask);
  SetupComm(port, kPortQueue, kPortQueue);
  PurgeComm(port, kPurgeAll);
  PortTimeoutValues timeouts = portTimeoutValues();
  portLink.portTimeouts.ReadIntervalTimeout = timeouts.readIntervalTimeout;
  portLink.portTimeouts.ReadTotalTimeoutMultiplier = timeouts.readTotalTimeoutMultiplier;
  portLink.portTimeouts.ReadTotalTimeoutConstant = timeouts.readTotalTimeoutConstant;
  portLink.portTimeouts.WriteTotalTimeoutMultiplier = timeouts.writeTotalTimeoutMultiplier;
  portLink.portTimeouts.WriteTotalTimeoutConstant = timeouts.writeTotalTimeoutConstant;
  SetCommTimeouts(port, &portLink.portTimeouts);

  // Every field the link sets comes from applyLineSettings; the rest keep what GetCommState
  // gave. The mirror record is copied in and out, so its layout must be the DCB's.
  static_assert(sizeof(DeviceControlRecord) == sizeof(DCB), "DCB mirror size");
  static_assert(offsetof(DeviceControlRecord, reserved) == offsetof(DCB, wReserved), "wReserved");
  static_assert(offsetof(DeviceControlRecord, xonLim) == offsetof(DCB, XonLim), "XonLim");
  static_assert(offsetof(DeviceControlRecord, byteSize) == offsetof(DCB, ByteSize), "ByteSize");
  static_assert(offsetof(DeviceControlRecord, xonChar) == offsetof(DCB, XonChar), "XonChar");
  static_assert(offsetof(DeviceControlRecord, evtChar) == offsetof(DCB, EvtChar), "EvtChar");
  static_assert(offsetof(DeviceControlRecord, reserved1) == offsetof(DCB, wReserved1), "wReserved1");
  DCB& dcb = portLink.deviceControl;
  dcb.DCBlength = sizeof dcb;
  // A handle that is no communications device is no port, as for enumeratePorts: Wine opens a
  // COM name whose device has gone (a USB adapter pulled, a pty that ended). Without this the
  // reconnect's tries would start a reader that reports the loss again at once.
  if (!GetCommState(port, &dcb)) {
    CloseHandle(port);
    portLink.portHandle = INVALID_HANDLE_VALUE;
    return 0;
  }
  DeviceControlRecord record;
  memcpy(&record, &dcb, sizeof record);
  applyLineSettings(settings, &record);
  memcpy(&dcb, &record, sizeof dcb);
  SetCommState(port, &dcb);

  portLink.lineErrorFlags = 0;
  memset(&portLink.portStatus, 0, sizeof portLink.portStatus);
  portLink.stopEvent = nullptr;
  portLink.wakeEvent = nullptr;
  // The records of the last opening, unless the system kept them (see PortRecords).
  if (!portLink.records) {
    portLink.records = static_cast<PortRecords*>(malloc(sizeof(PortRecords)));
    if (!portLink.records) {
      abandonOpening();
      return 0;
    }
  }
  PortRecords& records = *portLink.records;
  memset(&records.readOverlapped, 0, sizeof records.readOverlapped);
  memset(&records.writeOverlapped, 0, sizeof records.writeOverlapped);
  records.eventMask = 0;
  records.readLeft = false;
  records.writeLeft = false;
  records.nextAbandoned = nullptr;
  records.readOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!records.readOverlapped.hEvent) {
    abandonOpening();
    return 0;
  }
  records.writeOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!records.writeOverlapped.hEvent) {
    abandonOpening();
    return 0;
  }
  portLink.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  portLink.wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!portLink.stopEvent || !portLink.wakeEvent) {
    abandonOpening();
    return 0;
  }
  portLink.stopping = 0;
  portLink.readAbandoned = 0;
  portLink.boxAnswer = 0;
  portLink.writePending = false;
  portLink.queuedLength = 0;

  portLink.opening += 1;  // before the reader starts: it names its opening when it reports
  portLink.readerThreadHandle =
      CreateThread(nullptr, 0, readerThread, nullptr, 0, &portLink.readerThreadId);
  if (!portLink.readerThreadHandle) {
    portLink.readerThreadId = 0;
    SetCommMask(port, 0);
    abandonOpening();
    return 0;
  }
  applyModemLines();
  state.errorCount = 0;
  return 1;
}

int closePort() {
  stopReconnect();
  if (portLink.portHandle == INVALID_HANDLE_VALUE) return 0;
  HANDLE port = portLink.portHandle;
  // The reader ends at its next look at `stopping`: the cleared mask makes a pending event
  // wait return and the purge aborts pending reads. Only a driver that completed neither would
  // leave it waiting; then stopEvent tells it to cancel its operation and go. The reader never
  // waits for a write, holds waitLock only for an instant and never waits for this thread
  // meanwhile; the one wait of its own it may be in is a message box (a line error's question
  // or the lost-port message), which endReader answers.
  while (!TryAcquireSRWLockExclusive(&portLink.waitLock)) platformWaitForLock();
  portLink.stopping = 1;
  SetCommMask(port, 0);
  ReleaseSRWLockExclusive(&portLink.waitLock);
  // A write still in flight (a device that takes nothing: flow control, a hung instrument, a
  // full pty) is cancelled, since PurgeComm does not end it under Wine, and counted with what
  // it transferred; then the purge discards both queues. Queued bytes never left and are not
  // counted. From here on transmit starts no write. If the cancellation does not arrive in
  // time, closing the handle below ends the write; if even that is not seen, the records stay
  // with the system.
  lockShared(transmitLock);
  portLink.queuedLength = 0;
  bool writeDone = cancelWrite(kCancelGrace);
  PurgeComm(port, kPurgeAll);
  transmitLock.unlock();
  endReader();
  CloseHandle(portLink.readerThreadHandle);
  portLink.readerThreadHandle = nullptr;

  PortRecords& records = *portLink.records;
  closeEvent(portLink.stopEvent);
  closeEvent(portLink.wakeEvent);
  CloseHandle(port);
  if (!writeDone) {
    lockShared(transmitLock);
    if (!portLink.writePending) {
      writeDone = true;  // the reader saw it end meanwhile, and counted it
    } else if (WaitForSingleObject(records.writeOverlapped.hEvent, kCancelGrace) ==
               WAIT_OBJECT_0) {
      state.transmittedCount += static_cast<uint32_t>(records.writeOverlapped.InternalHigh);
      writeDone = true;
    }
    portLink.writePending = false;
    transmitLock.unlock();
  }
  if (writeDone && !portLink.readAbandoned) {
    closeEvent(records.readOverlapped.hEvent);
    closeEvent(records.writeOverlapped.hEvent);
  } else {
    // Left to the system, events and all, until their events say it is done with them.
    records.readLeft = portLink.readAbandoned != 0;
    records.writeLeft = !writeDone;
    records.nextAbandoned = portLink.abandoned;
    portLink.abandoned = &records;
    portLink.records = nullptr;
  }
  portLink.portHandle = INVALID_HANDLE_VALUE;
  releaseAbandoned();
  return 1;
}

void applyModemLines() {
  if (portLink.portHandle == INVALID_HANDLE_VALUE) return;
  EscapeCommFunction(portLink.portHandle, settings.dtrOn == 1 ? SETDTR : CLRDTR);
  EscapeCommFunction(portLink.portHandle, settings.rtsOn == 1 ? SETRTS : CLRRTS);
}

void transmit(const uint8_t* bytes, uint16_t length) {
  // The caller's bytes (a typed key's one-byte echo lives only during this call) are copied:
  // into the write record when no write is in flight, else behind it into the queue. Nobody
  // waits for the device, so neither thread can hang in here on a device that takes nothing;
  // bytes leave whole and in order. A string that does not fit in what is left of the queue
  // (64 KiB that the device has not taken) is dropped whole: a device must never get part of
  // an F-key string or an answer. Only what completed writes transferred is counted.
  lockShared(transmitLock);
  if (portLink.portHandle == INVALID_HANDLE_VALUE || !portLink.records || portLink.stopping) {
    transmitLock.unlock();
    return;
  }
  if (writeEnded()) sendQueue();
  if (!portLink.writePending) {
    if (length > 0) memcpy(portLink.records->writeBytes, bytes, length);
    logSentBytes(bytes, length);  // under the transmit lock: the log keeps the wire's order
    startWrite(length);
  } else if (length <= kWriteCapacity - portLink.queuedLength) {
    memcpy(portLink.queue + portLink.queuedLength, bytes, length);
    portLink.queuedLength += length;
    logSentBytes(bytes, length);
  }  // else the bytes do not fit behind the write in flight: none of them is queued
  // The reader waits for the write's event only while a write is in flight; a write that went
  // in flight here on the window thread is made known to it.
  bool wake = portLink.writePending && GetCurrentThreadId() != portLink.readerThreadId;
  HANDLE wakeEvent = portLink.wakeEvent;
  transmitLock.unlock();
  if (wake) SetEvent(wakeEvent);
}

uint32_t transmitRoom() {
  lockShared(transmitLock);
  uint32_t room = 0;
  if (portLink.portHandle != INVALID_HANDLE_VALUE && portLink.records && !portLink.stopping) {
    if (writeEnded()) sendQueue();
    room = portLink.writePending ? kWriteCapacity - portLink.queuedLength : kWriteCapacity;
  }
  transmitLock.unlock();
  return room;
}

void reopenPort() {
  closePort();
  updateTitle(TITLE_SUMMARY);
  openPort(settings.portIndex);
}
