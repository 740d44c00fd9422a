// Reconnecting when the device comes back: the lost-port state, when to try the port again,
// and what the title line says meanwhile. Platform-neutral; each front end runs a timer and
// does the opening itself (the Win32 one in serial/reconnect_win32.cpp, the native one in
// serial/reconnect_posix.cpp with a GLib timer of window_gtk.cpp).
//
// Index
//   kReconnectInterval   how often a waiting program tries the port again (ms)
//   lostPortTitleText    " <programTitle>    COMM PORT LOST: waiting for COMn"
//   portWasLost          the open port stopped working: waiting begins, the title says so
//   reconnectWaiting     whether the program waits for a lost port
//   reconnectPortIndex   the port it waits for
//   reconnectDue         whether a try is due now
//   reconnectTried       the result of one try; an opening ends the waiting
//   endReconnect         the user reopened, opened, closed or exits: the waiting ends at once
//
// How a front end uses it. When its reader reports the port lost (the device went: a USB
// adapter pulled, a pty that ended), the window thread closes that opening as usual and calls
// portWasLost(settings.portIndex), then starts a timer of kReconnectInterval. At each tick:
// if reconnectWaiting() is false the timer stops; else if reconnectDue(), it opens the port
// with the current settings exactly as choosing it does (an opening that checks the device
// really answers, so that a name mapped to a missing device does not count) and reports the
// result to reconnectTried, stopping the timer when the port opened. Every opening or closing
// the user asks for (choosing a port, rate or format, a configuration load, the status
// dialog's reopening, minimising with release, Exit) first calls endReconnect, which ends the
// waiting at once, and stops the timer when it returns true.
//
// The state: waiting or not, the port index waited for, the time of the loss or the last try.
// After the loss no reader runs, so portWasLost re-arms the response matching then
// (strings/responses.h): progress made through an R string before the loss does not combine
// with bytes of the device that came back.
//
// The title: portWasLost sets the lost-port title; an opening by reconnectTried, and
// endReconnect while waiting, put the summary back (the state is over). Meanwhile the summary
// asked for by anything else (a DTR change, the end of a file send) shows the lost-port title
// instead (updateTitle, settings/settings.h); other titles (frozen, a send's progress) show
// as they come.
//
// Threads: window thread only (the timer and the handlers of the front end), but for
// reconnectWaiting and reconnectPortIndex, which updateTitle may also call on the reader thread
// (no reader runs while waiting, so it sees false). The title calls and the match re-arming
// are the settings' and the responses' own.
#pragma once

#include <cstddef>
#include <cstdint>

// About twice a second: a device that comes back is in use again within half a second, for
// one failed open a try meanwhile (no CPU to speak of).
constexpr uint32_t kReconnectInterval = 500;

// Writes " <programTitle>    COMM PORT LOST: waiting for COMn" (n = portIndex + 1) into
// `out` (at most `capacity` bytes with the NUL, cut short if it must be).
void lostPortTitleText(uint8_t portIndex, char* out, size_t capacity);

// The port of `portIndex` was lost while open and its opening has been closed (no reader
// runs). Waiting begins: the lost-port title is shown and the match states are re-armed. The
// first try is due kReconnectInterval later. Calling it again while waiting starts over.
void portWasLost(uint8_t portIndex);

bool reconnectWaiting();
// The port index given to portWasLost (meaningful while waiting).
uint8_t reconnectPortIndex();

// True while waiting when kReconnectInterval has passed since the loss or the last try
// (platformMilliseconds), less a little slack for a timer that fires a few ms early. A tick
// that comes sooner (a shared timer, a burst of late timer messages) tries nothing.
bool reconnectDue();

// The try of this tick: `opened` true when the port is open again. Then the waiting ends and
// the summary title comes back (as after choosing the port); otherwise the next try is due
// kReconnectInterval from now and the title stays. Nothing happens when not waiting.
void reconnectTried(bool opened);

// Ends the waiting (the user opened, closed or chose a port, or exits). True when it was
// waiting: the summary title is back and the caller stops its timer. False, and nothing is
// called, when it was not.
bool endReconnect();
