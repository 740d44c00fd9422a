// The test double of the serial link (serial/port.h) for the native unit tests: no device, a
// port that is "open" when the test says so, and a record of every transmit.
#pragma once

#include <cstdint>
#include <vector>

namespace fakeport {
// Whether the double behaves as if a port were open (default: open).
extern bool open;
// Every transmit, in order, with its bytes (also the ones made while closed).
extern std::vector<std::vector<uint8_t>> transmits;
// Calls of the other operations.
extern int openCalls, closeCalls, reopenCalls, modemLineCalls;
// What transmitRoom reports while open (default: the whole queue); 0 while closed.
extern uint32_t room;
// Code run inside transmit (for example to check what was shown before the answer went).
extern void (*onTransmit)();
void reset();
}  // namespace fakeport
