// What the native serial link (port_posix.cpp, reader_posix.cpp) computes without a device,
// as plain functions the unit tests check on their own:
//
//   deviceNameGroup    which family of serial devices a name belongs to (ttyUSB, ttyACM, ttyS)
//   versionBefore      the order of `sort -V` for two names
//   deviceNameBefore   the order in which found devices get COM numbers
//   fillPortTable      the COM1..COM16 table from the --port paths and the devices found
//   parsePortOption    "COMn=PATH" of the command line
//   deviceLabel        the short text shown beside a port name ("ttyUSB0")
//   standardRateIndex  whether a rate has a termios speed constant, and which
//   unmarkInput        received bytes as the line sent them, from input marked with PARMRK
//
// Threads: pure functions; the table and the marking state belong to their caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/settings.h"

// The longest device path kept for a port, with its NUL.
constexpr int kPortPathCapacity = 512;

// ---- COM numbers for the devices ----

// COM numbers go to the devices found in /dev family by family, in the order the Win32
// program's launcher maps them for Wine (tools/run.sh): USB adapters first, so that a plugged
// adapter is COM1. 0 for "ttyUSB..." names, 1 for "ttyACM...", 2 for "ttyS...", -1 for any
// other name (also the bare family names).
int deviceNameGroup(const char* name);

// Whether `a` sorts before `b` as `sort -V` puts them: runs of digits compare as numbers (so
// ttyS2 before ttyS10), everything else byte by byte; a shorter text that is a prefix of the
// other comes first.
bool versionBefore(const char* a, const char* b);

// Family first (deviceNameGroup), then versionBefore. Names of no family sort last.
bool deviceNameBefore(const char* a, const char* b);

// COM1..COM16: the device path of each (empty when none) and whether it came from a --port
// option.
struct PortTable {
  char paths[kPortCount][kPortPathCapacity];
  uint8_t given[kPortCount];
};

// Completes `table`, whose given entries already hold their paths (the rest are ignored): the
// `found` paths, in the order given, fill the free entries from COM1 up; found paths beyond
// the last free entry, empty ones and ones too long to keep are left out. The caller leaves
// out of `found` any device that a given entry already names, so no device gets two numbers.
void fillPortTable(PortTable* table, const char* const* found, int foundCount);

// "COMn=PATH" with n 1..16 and a path of 1..kPortPathCapacity-1 bytes: true with the port's
// index and the path (pointing into `text`); false for anything else.
bool parsePortOption(const char* text, uint8_t* portIndex, const char** path);

// What the menu shows beside a port's name: the path without "/dev/" for a device there
// ("ttyUSB0", "pts/3"), the whole path for any other, "" for none. Points into `path`.
const char* deviceLabel(const char* path);

// ---- line rates ----

// The rates the termios speed constants name (B50 .. B4000000, B134 being 134.5 bit/s), in
// ascending order; port_posix.cpp keeps the constants in the same order. Rate 0 (B0, hang up)
// is not among them: the link never asks for it.
constexpr int kStandardRateCount = 30;
extern const uint32_t standardRates[kStandardRateCount];

// Position of `rate` in standardRates, -1 when it has no constant (such as 12800, 14400 or
// 28800): those are asked for as an arbitrary rate where the driver takes one.
int standardRateIndex(uint32_t rate);

// ---- input marked with PARMRK ----

// With PARMRK the terminal driver marks a byte received with a framing or parity error as
// 0xFF 0x00 byte (a break as 0xFF 0x00 0x00) and doubles a received 0xFF. A read may end
// inside such a sequence; the state carries it to the next read.
struct MarkedInput {
  uint8_t held;  // 0 none, 1 after 0xFF, 2 after 0xFF 0x00
};

// Turns `count` marked bytes into the bytes the line carried, written to `out`, which holds
// count + 1 bytes (one more than the input when a lone 0xFF held from the last read turns out
// to be a byte of its own). Adds the number of marked bytes to *marks. Returns the number of
// bytes written. A 0xFF followed by anything but 0xFF or 0x00 (which the driver never sends)
// gives both bytes as they are.
size_t unmarkInput(MarkedInput* state, const uint8_t* in, size_t count, uint8_t* out,
                   uint32_t* marks);
