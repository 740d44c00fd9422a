// What the STATUS dialog shows and what its OK and CLEAR buttons change, apart from the dialog
// itself (dialogs_win32.cpp), so that it is tested natively.
//
// Index
//   StatusOptions       the three options of the dialog's check boxes
//   currentStatusOptions  the options as the settings hold them
//   formatCount         a counter as "%lu" in the scratch line
//   applyStatusOptions  the options taken over; Stop on error zeroes errorCount
//   openPortIfClosed    after the dialog has ended: a closed port is opened
//
// The counters are a snapshot of the moment the dialog opens. The dialog changes only the
// values in memory; saving the configuration writes them.
//
// Threads: window thread. The reader thread reads crlfExecute and stopOnError as plain values
// and adds to the counters (atomics).
#pragma once

#include <cstdint>

struct StatusOptions {
  int crlfExecute;           // check box 1006, "CR/LF execute"
  int stopOnError;           // check box 1003, "Stop on error"
  int releaseWhenMinimized;  // check box 1004, "Release when minimized"
};

StatusOptions currentStatusOptions();

// Formats `count` as an unsigned decimal number without padding into the scratch line and
// returns it (the caller uses it at once).
const char* formatCount(uint32_t count);

// OK and CLEAR (the caller clears the screen first for CLEAR), before the dialog is ended: the
// options are set from `chosen`; with Stop on error now on, errorCount = 0. They must be in
// place before the dialog ends, because ending it gives the focus back to the main window at
// once, and the focus rule reads releaseWhenMinimized.
void applyStatusOptions(const StatusOptions& chosen);

// OK and CLEAR, once the dialog has been ended: when no port is open, openPort of portIndex
// (no close before it, no new title). This also retries a port whose opening failed, and opens
// the port the dialog's focus took away when Release when minimized has just been turned off.
void openPortIfClosed();
