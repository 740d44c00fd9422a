// Port control and transmission on a Win32 communications handle, with overlapped I/O.
#include "serial/port_win32.h"

#include <cstring>
#include <mutex>

#include "app/seam.h"
#include "serial/line_settings.h"
#include "serial/port.h"
#include "settings/settings.h"

PortLink portLink = {INVALID_HANDLE_VALUE};  // waitLock zeroed: SRWLOCK_INIT

namespace {

// Serialises transmit on the two threads (and closePort's last look at the write record).
std::mutex transmitLock;

constexpr DWORD kPortQueue = kPortQueueSize;

// Waits until the write started with writeOverlapped has completed (or was aborted by a
// purge), so that the record and the buffer may be used again. Transmit lock held.
void settleWrite() {
  if (!portLink.writePending) return;
  DWORD done = 0;
  GetOverlappedResult(portLink.portHandle, &portLink.writeOverlapped, &done, TRUE);
  portLink.writePending = false;
}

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

void abandonOpening() {
  closeEvent(portLink.readOverlapped.hEvent);
  closeEvent(portLink.writeOverlapped.hEvent);
  closeEvent(portLink.stopEvent);
  CloseHandle(portLink.portHandle);
  portLink.portHandle = INVALID_HANDLE_VALUE;
}

}  // namespace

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
  char path[kDevicePathCapacity];
  if (!devicePath(portIndex, path)) return 0;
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

  DCB& dcb = portLink.deviceControl;
  dcb.DCBlength = sizeof dcb;
  GetCommState(port, &dcb);
  DeviceControlValues values = deviceControlValues(settings);
  dcb.BaudRate = values.baudRate;
  dcb.ByteSize = values.byteSize;
  dcb.Parity = values.parity;
  dcb.StopBits = values.stopBits;
  dcb.fBinary = values.binary;
  dcb.fParity = values.parityCheck;
  dcb.fOutxCtsFlow = values.outxCtsFlow;
  dcb.fOutxDsrFlow = values.outxDsrFlow;
  dcb.fDtrControl = values.dtrControl;
  dcb.fDsrSensitivity = values.dsrSensitivity;
  dcb.fTXContinueOnXoff = values.txContinueOnXoff;
  dcb.fOutX = values.outX;
  dcb.fInX = values.inX;
  dcb.fErrorChar = values.errorCharReplace;
  dcb.fNull = values.discardNull;
  dcb.fRtsControl = values.rtsControl;
  dcb.fAbortOnError = values.abortOnError;
  dcb.XonLim = values.xonLim;
  dcb.XoffLim = values.xoffLim;
  dcb.XonChar = values.xonChar;
  dcb.XoffChar = values.xoffChar;
  SetCommState(port, &dcb);

  portLink.lineErrorFlags = 0;
  memset(&portLink.portStatus, 0, sizeof portLink.portStatus);
  memset(&portLink.readOverlapped, 0, sizeof portLink.readOverlapped);
  memset(&portLink.writeOverlapped, 0, sizeof portLink.writeOverlapped);
  portLink.stopEvent = nullptr;
  portLink.readOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!portLink.readOverlapped.hEvent) {
    abandonOpening();
    return 0;
  }
  portLink.writeOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!portLink.writeOverlapped.hEvent) {
    abandonOpening();
    return 0;
  }
  portLink.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!portLink.stopEvent) {
    abandonOpening();
    return 0;
  }
  portLink.stopping = 0;
  portLink.writePending = false;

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
  if (portLink.portHandle == INVALID_HANDLE_VALUE) return 0;
  HANDLE port = portLink.portHandle;
  // The reader ends at its next look at `stopping`: the cleared mask makes a pending event
  // wait return and the purge aborts pending reads and writes. Only a driver that completed
  // neither would leave it waiting; then stopEvent tells it to cancel its operation and go.
  // The reader holds waitLock only for an instant and never waits for this thread meanwhile.
  while (!TryAcquireSRWLockExclusive(&portLink.waitLock)) platformWaitForLock();
  portLink.stopping = 1;
  SetCommMask(port, 0);
  ReleaseSRWLockExclusive(&portLink.waitLock);
  PurgeComm(port, kPurgeAll);
  if (!awaitReader(portLink.readerThreadHandle, 2000)) {
    SetEvent(portLink.stopEvent);
    awaitReader(portLink.readerThreadHandle, INFINITE);
  }
  {
    // A write the reader started after the purge is aborted too, and seen complete before its
    // event and buffer go.
    lockShared(transmitLock);
    if (portLink.writePending) PurgeComm(port, kPurgeAll);
    settleWrite();
    transmitLock.unlock();
  }
  CloseHandle(portLink.readerThreadHandle);
  portLink.readerThreadHandle = nullptr;
  closeEvent(portLink.readOverlapped.hEvent);
  closeEvent(portLink.writeOverlapped.hEvent);
  closeEvent(portLink.stopEvent);
  CloseHandle(port);
  portLink.portHandle = INVALID_HANDLE_VALUE;
  return 1;
}

void applyModemLines() {
  if (portLink.portHandle == INVALID_HANDLE_VALUE) return;
  EscapeCommFunction(portLink.portHandle, settings.dtrOn == 1 ? SETDTR : CLRDTR);
  EscapeCommFunction(portLink.portHandle, settings.rtsOn == 1 ? SETRTS : CLRRTS);
}

void transmit(const uint8_t* bytes, uint16_t length) {
  // The caller's bytes (a typed key's one-byte echo lives only during this call) are copied
  // into the link's buffer, and a write waits for the previous one to complete before it
  // reuses the record and the buffer: no byte is lost or reordered and the caller goes on
  // without waiting for its own write. Only bytes handed to an open port by a write that did
  // not fail are counted.
  lockShared(transmitLock);
  if (portLink.portHandle == INVALID_HANDLE_VALUE) {
    transmitLock.unlock();
    return;
  }
  settleWrite();
  if (length > 0) memcpy(portLink.writeBuffer, bytes, length);
  portLink.writeOverlapped.Offset = 0;
  portLink.writeOverlapped.OffsetHigh = 0;
  DWORD written = 0;
  BOOL done = WriteFile(portLink.portHandle, portLink.writeBuffer, length, &written,
                        &portLink.writeOverlapped);
  bool accepted = done != 0;
  if (!done && GetLastError() == ERROR_IO_PENDING) {
    portLink.writePending = true;
    accepted = true;
  }
  if (accepted) state.transmittedCount += length;
  transmitLock.unlock();
}

void reopenPort() {
  closePort();
  updateTitle(TITLE_SUMMARY);
  openPort(settings.portIndex);
}
