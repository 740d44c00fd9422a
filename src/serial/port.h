// The serial link as the rest of the program calls it: probing, opening, closing, the modem
// lines and transmission on the one COM port. Plain types only; the Win32 side (PortLink with
// its OVERLAPPED records, DCB and the reader thread) is in port_win32.h / port_win32.cpp.
//
// Threads: every operation runs on the window thread, except transmit, which the reader thread
// also calls for automatic answers.
#pragma once

#include <cstdint>

constexpr int kPortQueueSize = 4096;

// Probes COM1..COM16, grays the PORT menu items of those that do not open; leaves no port open.
// Returns the number that opened.
uint8_t enumeratePorts();
// Opens the port of `portIndex` with the current settings and starts its reader thread.
// 1 opened, 0 failed (every handle it made is closed again).
int openPort(uint8_t portIndex);
// Closes the open port; its reader thread has ended when this returns. 1 closed, 0 none open.
int closePort();
// Drives DTR then RTS from dtrOn and rtsOn, when a port is open.
void applyModemLines();
// Sends `length` bytes. The bytes are copied: the caller's buffer may go as soon as this
// returns. Only bytes handed to an open port by a write that did not fail are counted in
// transmittedCount.
void transmit(const uint8_t* bytes, uint16_t length);
// closePort, title summary, openPort(portIndex); the result of the opening is not reported.
void reopenPort();
// Whether a port is open.
bool portIsOpen();
