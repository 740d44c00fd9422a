// The configuration file: every setting of TerminalSettings, the display mode and the 27
// prepared strings as 8-bit text with CR LF line ends.
//
// Index
//   kCannotWriteConfiguration  the message callers show when saveConfiguration returns 0
//   kIllegalConfiguration      the message the load commands show when loadConfiguration returns 0
//   configKeys                 the keys of the file's lines
//   applyDefaultConfiguration  defaults and closing steps (start-up, before its load)
//   loadConfiguration          read configPath; nothing changes unless its header is found
//   saveConfiguration          write configPath from the current settings
//   writeStringGroup           the hexadecimal lines of one group of prepared strings
//
// File as written (each line ends CR LF, written in binary mode so nothing doubles them):
//   an empty line; TAB "* TALVO CONFIGURATION LIST *"; an empty line; "Port = COM1",
//   "Baud = 9600", "Data bits = 8", "Parity = NONE", "Stop bits = 1", "DTR = OFF", "RTS = OFF",
//   "Mode = HEX" (only while a display mode is on screen), "CR/LF = Execute" or
//   "CR/LF = Don't execute", "Error = STOP" or "Error = Count", "Minimized = Release" or
//   "Minimized = Active"; then for each non-empty string, F1..F9, R1..R9, A1..A9, lines
//   "<CR LF>F1 = 41540D" of up to 32 bytes each; then a final CR LF.
//
// Reading: only a regular file of at most kConfigurationLimit bytes (1 MiB) is a configuration;
// a device, a pipe or anything longer is refused like a file without the header, without
// reading on to its end. The file is read in pieces of at most 111 characters, each ending at an LF or at the
// limit (a longer line goes on in the next piece as a line of its own). Each piece is
// upper-cased and stripped of spaces, TABs, CRs and LFs. A file is accepted when one piece holds
// "TALVOCONFIGURATION"; then every piece from the top is read as KEY=VALUE, unknown keys and
// values that do not fit are skipped, and string lines for one key add up to 112 bytes.
//
// Threads: window thread only. loadConfiguration and applyDefaultConfiguration hold
// preparedStringsLock() (strings/responses.h) while they rewrite the strings and match states,
// so a reader thread still running keeps matching against a consistent picture; so does
// saveConfiguration, which may shorten a length above 112.
#pragma once

#include <cstdint>
#include <cstdio>

#include "settings/work_area.h"

extern const char kCannotWriteConfiguration[];  // "CANNOT WRITE CONFIGURATION FILE"
extern const char kIllegalConfiguration[];      // "ILLEGAL CONFIGURATION FILE"

// The longest file that can be a configuration, in bytes. One written by the program is a few
// hundred bytes (under 4 KiB with every string full).
constexpr uint32_t kConfigurationLimit = 1u << 20;

// The keys, as a name list (position first): PORT BAUD DATABITS PARITY STOPBITS DTR RTS MODE
// ERROR MINIMIZED CR/LF, then F1..F9 (11..19), R1..R9 (20..28), A1..A9 (29..37).
extern const char configKeys[];

// The defaults of every setting, empty prepared strings (lengths 0), screenMode HEX, then the
// closing steps: rebuildMatchStates, displayMode = screenMode, baudRate = rateTable[baudIndex].
// Start-up calls it before its loadConfiguration, because a failed load changes nothing.
void applyDefaultConfiguration();

// resolveConfigPath, then reads configPath. 1 when the file was opened and its header found:
// the defaults are applied, then every line of the file, then the closing steps (as above).
// 0 when the file cannot be opened, is no regular file, is longer than kConfigurationLimit or
// has no header: then no setting, string or match state changes at all. Reports nothing;
// callers show "ILLEGAL CONFIGURATION FILE" where they should.
int loadConfiguration();

// resolveConfigPath, then creates (or truncates) configPath and writes the settings and
// strings. 1 only when the whole file was written and closed; 0 when it could not be created or
// a write failed (callers show kCannotWriteConfiguration). A string length above 112 is set to
// 112; nothing else changes.
int saveConfiguration();

// Writes the string lines of `group` with the letter `letter` (F, R or A) to `file`: for each
// non-empty slot n, lines "\r\n<letter><n> = " followed by up to 32 bytes as "%02X" each.
// A length above 112 is set to 112 first. Write errors show in ferror(file).
void writeStringGroup(FILE* file, StringGroup* group, char letter);
