// Reconnecting in the native program: the reopening behind the lost-port state
// (serial/reconnect.h, which decides), on the termios link (serial/port_posix.h). The timer is
// the window side's (a GLib timeout in window_gtk.cpp); this file only says when it runs.
//
// Index
//   onPortLost                 the reader's report reached the window thread: closes that
//                              opening and starts waiting
//   onReconnectTimer           one tick of the timer: one try to open the port again
//   stopReconnect              ends the waiting and its timer (openPort and closePort call it)
//   windowReportPortLost       (window side) reader thread: hand the loss to the window thread
//   windowStartReconnectTimer  (window side) start the timer of kReconnectInterval
//   windowStopReconnectTimer   (window side) stop it
//
// The reader thread only reports (it never waits for the window, and no box comes up for the
// loss); everything else runs on the window thread. The report carries the number of the
// opening (PortLink::opening), so a loss reported by an opening that the user has closed or
// replaced meanwhile is ignored.
#pragma once

#include <cstdint>

// The reader of opening `opening` lost its device. When that opening is still the open one:
// closes it (its reader has ended or is ending), then portWasLost and the timer.
void onPortLost(uint32_t opening);

// One tick of the waiting: when a try is due, opens the port of reconnectPortIndex() with the
// current settings (openPortLink: the same opening as choosing it, DTR and RTS driven, the
// error count cleared); the timer stops once the port is open or the waiting has ended.
void onReconnectTimer();

// Ends the waiting (endReconnect) and stops the timer when it was running. Any opening or
// closing the user asks for goes through openPort or closePort, which call this first.
void stopReconnect();

// ---- Defined by the window side ----

// Reader thread, returns at once: onPortLost(opening) is to run on the window thread soon.
void windowReportPortLost(uint32_t opening);
// Window thread: onReconnectTimer every kReconnectInterval ms until windowStopReconnectTimer
// (starting it while it runs changes nothing).
void windowStartReconnectTimer();
// Window thread: no further tick (nothing when it does not run).
void windowStopReconnectTimer();
