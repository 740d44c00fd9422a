// The serial link as the rest of the program calls it: probing, opening, closing, the modem
// lines and transmission on the one COM port. Plain types only; the Win32 side (PortLink with
// its OVERLAPPED records, DCB and the reader thread) is in port_win32.h / port_win32.cpp.
//
// Threads: every operation runs on the window thread, except transmit, which the reader thread
// also calls for automatic answers. Each opening starts one reader thread (reader_win32.cpp);
// closePort ends it and waits for it, so no reader of an earlier opening ever meets a later
// one, and none runs once exit releases the WorkArea. Call closePort (and so reopenPort) while
// holding none of the locks that the reader takes (grid, recorder, prepared strings).
#pragma once

#include <cstdint>

constexpr int kPortQueueSize = 4096;
// The longest transmit, and the bytes that may wait behind a write the device has not taken.
constexpr uint32_t kTransmitQueue = 65535;

// Probes COM1..COM16, grays the PORT menu items of those that do not open; leaves no port open.
// A handle on which GetCommState fails (Wine opens a COM name mapped to a missing path) counts
// as no port. With no menu (mainMenu null) it only counts. Returns the number that opened.
uint8_t enumeratePorts();
// Opens the port of `portIndex` with the current settings and starts its reader thread, then
// drives DTR and RTS and sets errorCount to 0. Only while no port is open. A device that does
// not answer as a communications device (Wine opens the COM name of a device that has gone)
// is no port. Ends a wait for a lost port first (serial/reconnect.h): an opening the user asks
// for replaces it, whether or not it succeeds. 1 opened, 0 failed (index 16 or higher:
// nothing at all happens but the end of that wait; otherwise every handle it made is closed
// again).
//
// A device that goes while the port is open (a USB adapter pulled) is noticed by the reader
// within about a quarter of a second: the opening is closed, the title says
// "COMM PORT LOST: waiting for COMn" and the same port is tried again with the same settings
// about twice a second until it opens, as if chosen again (serial/reconnect.h). No message box.
int openPort(uint8_t portIndex);
// Closes the open port; its reader thread has ended when this returns. A write still in flight
// is cancelled; whatever the device does, this returns within a few seconds (normally at
// once; a write or wait the device never ends costs at most the cancellations' graces, about
// six seconds). The message box the reader shows (the line error's question) is answered by
// the close itself with Retry, since it was about this port; so neither a reopening nor the
// exit waits for the user. Ends a wait for a lost port first (also when no port is open:
// then that is all that happens). While it waits for the reader, the
// window thread keeps answering the messages other threads send it (the reader may be
// painting through UpdateWindow). Records that the system still held are released as soon as
// it is done with them (at a later close or opening). 1 closed, 0 none open (and nothing
// happens).
int closePort();
// Drives DTR then RTS from dtrOn and rtsOn, when a port is open.
void applyModemLines();
// Sends `length` bytes. The bytes are copied: the caller's buffer may go as soon as this
// returns. Nothing waits for the device: a write goes out at once, or, while an earlier one is
// still in flight, queues behind it, so bytes leave whole and in the order given. The queue
// holds kTransmitQueue bytes that the device has not taken; a call whose bytes do not all fit
// queues none of them (a device never gets part of a string). transmittedCount grows by what
// each write reports as transferred once it has completed (or was cancelled by closePort);
// with no port open nothing is sent or counted. Length 0 makes a zero-length write. The bytes it takes
// (not those dropped) go to the session log (record/session_log.h) in the order they go out.
void transmit(const uint8_t* bytes, uint16_t length);
// How many bytes one transmit could take now without dropping them: kTransmitQueue when no
// write is in flight (they go at once), what is left of the queue while one is, 0 with no
// port open (nothing would be sent) or while the port is being closed. Either thread; the
// answer holds until the next transmit (the reader's answers may queue meanwhile).
uint32_t transmitRoom();
// closePort, title summary, openPort(portIndex); the result of the opening is not reported.
// A failed opening does not wait for the port: only a port lost while open is waited for.
void reopenPort();
// Whether a port is open.
bool portIsOpen();
