// The serial link of the native Linux program: serial/port.h on a termios device, plus what
// only the native program needs. port_posix.cpp and reader_posix.cpp define it; the window
// side (_gtk.cpp) calls the first group and defines the second.
//
// ---- Defined here, for the native program ----
//   setPortPath         --port COMn=PATH: the device of one COM number
//   setDeviceFolder     where the devices are looked for (/dev; tests use a folder of links)
//   portDevicePath      the device path behind a COM number
//   portDeviceLabel     what the PORT menu shows beside the name ("ttyUSB0")
//   portAcceptedRate    the rate the open device really took
//   answerLineError     the user's answer to the line-error question
//   openPortLink        openPort without ending a wait for a lost port (the reconnect's try)
//   plus everything of serial/port.h: enumeratePorts, openPort, closePort, applyModemLines,
//   transmit, reopenPort, portIsOpen, with the contracts written there.
//
// ---- Defined by the window side (_gtk.cpp), called by the link ----
//   windowShowPortItem      enumeratePorts: one PORT item's text and whether it is greyed
//   windowShowLineError     reader thread: ask "Communication ERROR!!!", Retry or Cancel
//   windowWithdrawLineError closePort: take that question away unanswered
//   windowReportPortLost    reader thread: the device has gone (serial/reconnect_posix.h)
//
// COM numbers. COM1..COM16 stand for the machine's serial devices in the order the Win32
// program's launcher maps them for Wine (tools/run.sh), so that a configuration file means the
// same port on both programs: /dev/ttyUSB*, then /dev/ttyACM*, then /dev/ttyS*, each family in
// `sort -V` order (ttyS2 before ttyS10), only character devices this user may read and write.
// A path given with setPortPath keeps its number; the devices found fill the other numbers
// from COM1 up, leaving out any device a given path already names (also through a link). The
// table is made once, at the first call of enumeratePorts, openPort, portDevicePath or
// portDeviceLabel, and kept for the whole run: a device plugged in later does not shift the
// numbers of the others (it shows up at the next start).
//
// The device. openPort opens the path non-blocking (no wait for a carrier), refuses anything
// that is not a terminal device, and takes the device for itself: TIOCEXCL (a second open
// fails with EBUSY, except for root) and an flock (which also keeps out a second Talvo run by
// root). A device held either way does not open, as a busy COM port does not on Windows:
// enumeratePorts greys it and openPort returns 0. The line: raw mode (no echo, no signals, no
// translation of CR, LF or 0xFF, no software or hardware flow control, receiver on, modem
// status lines ignored), the data bits, parity and stop bits of the settings, and the rate:
// a rate with a termios constant through it, any other (12800, 14400, 28800, ...) as an
// arbitrary rate (termios2, BOTHER) where the driver takes one. portAcceptedRate tells what
// the device then reports; a device that refuses a setting keeps what it had and stays open.
// DTR and RTS: TIOCMBIS / TIOCMBIC, DTR first.
//
// Line errors (errorCount, or the question when stopOnError is 1). Where the driver keeps
// error counters (TIOCGICOUNT: serial UARTs and USB adapters; the tests' pty shim), a rise of
// the frame, overrun or parity count is one error, as one EV_ERR event is on Windows; the
// bytes themselves arrive unchanged. The counters are read whenever the reader wakes and four
// times a second while the line is idle (an error always comes with a byte on a real line;
// the timer sees one raised without any). Where there are no counters, the driver marks the
// bytes that came with an error (PARMRK) and the reader unmarks them (serial/link_values.h).
//
// Threads. setPortPath and setDeviceFolder run before the first enumeratePorts (the command
// line, at start-up). portDevicePath, portDeviceLabel, portAcceptedRate and every port.h
// operation but transmit run on the window thread; transmit runs on both. The reader thread
// of an opening runs the receive road (serial/receive.h): putText, so the seam's window
// calls (platformInvalidateRect, platformMilliseconds, ...) are made on it as on Windows, and
// the two "show" hooks below, which must not wait for the window thread. closePort, on the
// window thread, wakes the reader and waits for it to end, which takes no longer than the
// chunk it is handling: the reader never waits on the device or on the user (it waits for the
// answer to its question in its own poll(), which the close ends). While it waits, closePort
// calls platformWaitForLock() every 10 ms, so whatever the reader waits for on the window
// side (a paint it asked for) is done. Closing answers the reader's question for the user: it
// withdraws an unanswered one of this opening, so neither a reopening nor the exit waits for
// anyone.
//
// A device that goes. The reader that sees it go (POLLHUP, POLLERR, EIO, end of file) while
// nobody is closing the link reports it with the number of its opening
// (windowReportPortLost) and ends; the window thread then closes that opening and waits for
// the device to come back (serial/reconnect_posix.h), with no message box, as the Win32
// program does. Until that close the port counts as open and writes go nowhere.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "serial/link_values.h"
#include "serial/port.h"

// ---- For the native program ----

// Gives COM number portIndex + 1 the device `path` (any path: a device in /dev, a link to
// one, the simulated instrument's pty), for `--port COMn=PATH` (parsePortOption in
// serial/link_values.h splits the option). Call it before the first enumeratePorts; it may
// be called for several numbers, and again for the same one (the last path holds). 1 taken,
// 0 refused (index 16 or higher, an empty or too long path, or the table already made).
int setPortPath(uint8_t portIndex, const char* path);

// The folder searched for ttyUSB*, ttyACM* and ttyS* ("/dev" unless set). Before the first
// enumeratePorts; 1 taken, 0 refused as for setPortPath.
int setDeviceFolder(const char* folder);

// The device path of COM number portIndex + 1, "" when it has none (and for index 16 or
// higher). Valid until the end of the program.
const char* portDevicePath(uint8_t portIndex);

// The text the PORT menu shows after the port's name, as in "COM1  ttyUSB0": the device path
// without "/dev/", or the whole path given for a device elsewhere; "" when there is none.
// Valid until the end of the program.
const char* portDeviceLabel(uint8_t portIndex);

// The rate the open device reports after the opening applied the settings: settings.baudRate
// when the driver took it, otherwise what the driver kept. 0 when no port is open.
uint32_t portAcceptedRate();

// The user's answer to the question windowShowLineError showed: 1 Retry, 0 Cancel. Window
// thread. The reader then discards what arrived and what waited to be sent, and goes on; for
// Cancel the window side ends the program after this call, as WM_DESTROY does on Windows. An
// answer to no pending question (a box of an opening that was closed meanwhile) is ignored.
void answerLineError(int retry);

// openPort without ending a wait for a lost port: the same opening (settings applied, reader
// started, DTR and RTS driven, errorCount 0). The reconnect's try calls it; 1 opened, 0 not.
int openPortLink(uint8_t portIndex);

// ---- Defined by the window side ----

// Called by enumeratePorts on the window thread, once for each of COM1..COM16 in order, with
// the port's device label (portDeviceLabel, "" for none) and whether it opened (1) or not
// (0): the PORT item `portIndex` shows "COMn" followed by two spaces and the label (just
// "COMn" when the label is empty), and is greyed when opens is 0. Items are only ever greyed,
// never enabled again (the probe runs once, at start-up).
void windowShowPortItem(uint8_t portIndex, const char* label, int opens);

// Called on the reader thread for a line error while stopOnError is 1, and returns at once:
// the window thread shows a modal message box over the main window with the text
// "Communication ERROR!!!", the caption programTitle, the buttons Retry and Cancel and the
// error icon, and hands the user's choice to answerLineError. The reader reads nothing until
// the answer comes (or closePort ends it).
void windowShowLineError();

// Called by closePort on the window thread when the question of this opening is still
// unanswered: the box goes without an answer (the close has answered it for the user).
void windowWithdrawLineError();

// (windowReportPortLost, serial/reconnect_posix.h: called by the reader with
// PortLink::opening when the device has gone while the port is open.)

// ---- Inside the link (port_posix.cpp and reader_posix.cpp) ----

// The longest transmit, and the size of the queue behind the write in flight.
constexpr uint32_t kWriteCapacity = kTransmitQueue;

// One opening of the port. openPort fills it, closePort empties it. The reader thread of that
// opening uses portFd (reads, the counters, the purge after the question), the error fields
// and wakeFd; transmit (either thread) and settleWrites (the reader) use the write fields
// under the link's transmit lock. closePort returns only after the reader has ended, so no
// reader ever meets a later opening or the release of the WorkArea at exit.
//
// Writes never wait: the descriptor is non-blocking. A transmit writes what the device takes
// at once; what it does not take stays "in flight" in writeBytes, and further transmits queue
// behind it (at most kWriteCapacity bytes: a transmit that does not fit whole is dropped
// whole, so a device never gets part of a string). The reader
// waits for the device to take more (POLLOUT) only while a write is in flight, writes the
// rest, counts the write once it is whole, and then sends the queue. transmittedCount grows by
// each write's bytes once it is whole, or by what it had taken when closePort ends it.
struct PortLink {
  int portFd;   // -1 when no port is open
  int wakeFd;   // eventfd: closePort stops the reader; a write went in flight on another thread
  int doneFd;   // eventfd: the reader has ended (closePort waits on it)
  pthread_t reader;
  uint32_t acceptedRate;
  // Counts the openings (window thread): a loss reported by an earlier one is not this one's.
  uint32_t opening;

  // Line errors (reader thread, after openPort set them up):
  int countersKept;      // TIOCGICOUNT answered at opening: errors come from the counters
  uint32_t errorsSeen;   // frame + overrun + parity at the last look
  MarkedInput marked;    // PARMRK state between reads (no counters)
  uint32_t marksSeen;    // marked bytes not yet taken as an error event

  std::atomic<int> stopping;    // 1 from closePort's start until the next opening
  std::atomic<int> questionAsked;   // the line-error question waits for its answer
  std::atomic<int> questionAnswer;  // -1 none yet, 0 Cancel, 1 Retry

  // Writes, under the transmit lock (writePending is also read without it, by the reader
  // choosing what to wait for):
  std::atomic<bool> writePending;  // writeBytes holds a write the device has not taken whole
  uint32_t writeLength;
  uint32_t writeTaken;
  uint32_t queuedLength;
  uint8_t writeBytes[kWriteCapacity];
  uint8_t queue[kWriteCapacity];
};

extern PortLink portLink;

// True on the reader thread (it sets it when it starts): transmit wakes the reader only for a
// write that went in flight on another thread.
extern thread_local bool onReaderThread;

// The reader thread's procedure (reader_posix.cpp); openPort starts one per opening. It ends
// when closePort stops it, or after reporting its opening (windowReportPortLost) when the
// device has gone; it then signals doneFd.
void readerThread();

// The bytes queued behind the write in flight (read under the transmit lock; for the tests).
uint32_t transmitQueued();

// Ends the write in flight (counted with what the device took) and drops the queue: the
// reader's purge after a line-error question.
void abortWrites();

// If the device takes more of the write in flight: writes it, counts the write once whole and
// starts the bytes queued behind it. Never waits. Called by the reader on POLLOUT.
void settleWrites();
