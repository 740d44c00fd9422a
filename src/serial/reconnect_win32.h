// Reconnecting on Win32: the window timer and the reopening behind the lost-port state
// (serial/reconnect.h, which decides).
//
// Index
//   kPortLostMessage   posted by the reader thread to the main window when its device has gone
//   kReconnectTimer    the window timer of the waiting (kReconnectInterval)
//   onPortLost         kPortLostMessage: closes that opening and starts waiting
//   onReconnectTimer   WM_TIMER kReconnectTimer: one try to open the port again
//   stopReconnect      ends the waiting and its timer (openPort and closePort call it)
//
// The reader thread only posts (it never waits for the window, shows no box for the loss);
// everything else runs on the window thread. The message carries the number of the opening
// (PortLink::opening), so a loss reported by an opening the user has closed or replaced
// meanwhile is ignored.
#pragma once

#include "app/platform_win32.h"

constexpr UINT kPortLostMessage = WM_APP + 0x4C;
constexpr UINT_PTR kReconnectTimer = 0x7A2;

// The reader of opening `opening` lost its device. When that opening is still the open one:
// closes it (its reader has ended or is ending), then portWasLost and the timer.
void onPortLost(WPARAM opening);

// One tick of the waiting: when a try is due, opens the port of reconnectPortIndex() with the
// current settings (openPortLink: the same opening as choosing it, DTR and RTS driven, the
// error count cleared); the timer stops once the port is open or the waiting has ended.
void onReconnectTimer();

// Ends the waiting (endReconnect) and kills the timer when it was running. Any opening or
// closing the user asks for goes through openPort or closePort, which call this first.
void stopReconnect();
