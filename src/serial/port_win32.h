// The serial link's Win32 record: the open port and everything one opening owns.
//
//   PortRecords       what the system may write into while an operation is pending
//   PortLink          the one open port: handles, records, applied settings, write state
//   readerThread      the reader thread's procedure (reader_win32.cpp)
//   settleWrites      counts a completed write and starts the queued bytes (never waits)
//
// One instance, portLink. openPort fills it, closePort empties it; in between the reader
// thread of that opening (reader_win32.cpp) uses portHandle, the read record, lineErrorFlags,
// portStatus, stopEvent and wakeEvent, and transmit (either thread) uses the write record and
// the queue under the link's transmit lock. closePort returns only after the reader thread has
// ended, so the next opening and the release of the WorkArea at exit never meet a running
// reader.
//
// Writes are never awaited. A write goes out at once when none is in flight; otherwise its
// bytes join the queue, and whoever first sees the write in flight complete (the next
// transmit, or the reader thread, which also waits for the write's event while one is in
// flight) counts it and sends the queue. transmittedCount grows by what each completed write
// reports as transferred. closePort cancels a write still in flight and waits for the
// cancellation, within a bound.
#pragma once

#include "app/platform_win32.h"
#include "serial/port.h"

#include <atomic>
#include <cstdint>

constexpr DWORD kWriteCapacity = kTransmitQueue;  // the longest transmit, and the queue's size

// The records the system writes into while an operation is pending. They live apart from
// PortLink so that if a driver keeps one (an operation that neither completes nor cancels
// within the bounds of the reader and closePort), it is left to the system, with its events,
// and the next opening takes new ones: storage the system may still write into is never
// reused. A record so left joins the list of abandoned records and is released (events
// closed, block freed) once the event of every operation it was left with has fired: the
// system signals the event only after its last write into the record.
struct PortRecords {
  OVERLAPPED readOverlapped;    // every wait and read of the reader; manual-reset event
  DWORD eventMask;              // filled by the pending event wait
  OVERLAPPED writeOverlapped;   // every write; its own manual-reset event
  uint8_t writeBytes[kWriteCapacity];  // the bytes of the write in flight
  // Bookkeeping of an abandoned record (never handed to the system):
  bool readLeft;                // left with a read or wait that had not ended
  bool writeLeft;               // left with a write that had not ended
  PortRecords* nextAbandoned;   // the list of abandoned records
};

struct PortLink {
  HANDLE portHandle;          // INVALID_HANDLE_VALUE when no port is open
  HANDLE readerThreadHandle;  // the reader thread of the current opening
  DWORD readerThreadId;       // 0 after a failed thread start
  PortRecords* records;       // the read and write records of the current opening
  DCB deviceControl;          // the device control block last applied
  COMMTIMEOUTS portTimeouts;  // the time-outs applied at opening
  DWORD lineErrorFlags;       // from ClearCommError before each read; 0 at each opening
  COMSTAT portStatus;         // filled with lineErrorFlags; cbInQue is the bytes waiting

  // How an opening ends:
  HANDLE stopEvent;           // closePort's last resort: the reader cancels and ends
  std::atomic<int> stopping;  // 1 from closePort's start until the next opening
  // Held by the reader while it checks `stopping` and starts an event wait, and by closePort
  // while it sets `stopping` and clears the mask: a wait is either started before the mask is
  // cleared (which completes it) or not at all. (A wait started with a cleared mask would
  // never end under Wine.) Never held while waiting for anything. A slim lock: it makes no
  // kernel object when the two threads meet on it.
  SRWLOCK waitLock;
  // 1 once the reader has left a read or wait it could not see end (closePort then leaves the
  // records to the system).
  std::atomic<int> readAbandoned;
  // While the reader shows a message box (or is about to): the answer closePort gives it,
  // IDRETRY for the line error's question; 0 otherwise. Closing the port answers the box
  // itself, so that neither a reopening nor the exit waits for the user: the question was
  // about the port being closed. (A lost device shows no box: see serial/reconnect_win32.h.)
  std::atomic<int> boxAnswer;
  // The number of the current opening (window thread writes it before the reader starts); the
  // reader names it when it reports its device lost, so a late report is known as such.
  uint32_t opening;
  // Records left to the system by earlier openings, not yet released (window thread only).
  PortRecords* abandoned;

  // Writes, under the transmit lock (writePending is also read without it, by the reader
  // choosing what to wait for):
  HANDLE wakeEvent;                // auto-reset: a write went in flight on the window thread
  std::atomic<bool> writePending;  // the write record is in flight
  DWORD queuedLength;              // bytes waiting in `queue` for the write in flight
  uint8_t queue[kWriteCapacity];
};

extern PortLink portLink;

// The reader thread's procedure (reader_win32.cpp); openPort starts one per opening. It takes
// no parameter and returns 0 when a wait fails or closePort stops it. A wait that fails while
// the link is not being closed means the device is gone or broken: the reader posts
// kPortLostMessage with its opening's number to the main window before it ends (never
// waiting for it), so the terminal is never silently dead: the window thread shows
// "COMM PORT LOST" in the title and waits for the device (serial/reconnect_win32.h).
DWORD WINAPI readerThread(LPVOID unused);

// openPort without ending a wait for a lost port: the same opening (settings applied, reader
// started, DTR and RTS driven, errorCount 0), for the reconnect's tries. A handle on which
// GetCommState fails is no port: it is closed again and the result is 0.
int openPortLink(uint8_t portIndex);

// If the write in flight has completed: counts what it transferred and starts the bytes
// queued behind it. Never waits. Called by the reader when the write's event fires.
void settleWrites();

