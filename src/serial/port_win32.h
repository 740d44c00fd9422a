// The serial link's Win32 record: the open port and everything one opening owns.
//
// One instance, portLink. openPort fills it, closePort empties it; in between the reader
// thread of that opening (reader_win32.cpp) uses portHandle, readOverlapped, lineErrorFlags,
// portStatus and stopEvent, and transmit (either thread) uses writeOverlapped and writeBuffer
// under the link's transmit lock. closePort returns only after the reader thread has ended, so
// the next opening and the release of the WorkArea at exit never meet a running reader.
#pragma once

#include "app/platform_win32.h"

#include <atomic>
#include <cstdint>

struct PortLink {
  HANDLE portHandle;          // INVALID_HANDLE_VALUE when no port is open
  HANDLE readerThreadHandle;  // the reader thread of the current opening
  DWORD readerThreadId;       // 0 after a failed thread start
  OVERLAPPED readOverlapped;  // every wait and read of the reader thread; manual-reset event
  OVERLAPPED writeOverlapped; // every write; its own manual-reset event
  DCB deviceControl;          // the device control block last applied
  COMMTIMEOUTS portTimeouts;  // the time-outs applied at opening
  DWORD lineErrorFlags;       // from ClearCommError before each read; 0 at each opening
  COMSTAT portStatus;         // filled with lineErrorFlags; cbInQue is the bytes waiting

  // How an opening ends and how writes stay sound:
  HANDLE stopEvent;           // set by closePort; the reader's waits also wait for it
  std::atomic<int> stopping;  // 1 from closePort's start until the next opening
  // Held by the reader while it checks `stopping` and starts an event wait, and by closePort
  // while it sets `stopping` and clears the mask: a wait is either started before the mask is
  // cleared (which completes it) or not at all. (A wait started with a cleared mask would
  // never end under Wine.) Never held while waiting for anything. A slim lock: it makes no
  // kernel object when the two threads meet on it.
  SRWLOCK waitLock;
  bool writePending;          // a write with writeOverlapped has not been seen complete
  uint8_t writeBuffer[65535]; // the bytes of that write: transmit copies, the caller's go
};

extern PortLink portLink;

// The reader thread's procedure (reader_win32.cpp); openPort starts one per opening. It takes
// no parameter and returns 0 when a wait fails or closePort stops it.
DWORD WINAPI readerThread(LPVOID unused);
