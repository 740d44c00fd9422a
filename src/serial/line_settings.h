// The values the serial link hands to the platform, as plain functions of the settings: the
// device path, the event mask, the queue sizes, the purge flags, the time-outs and every field
// of the device control block (DCB) that the link sets. The Win32 layer (port_win32.cpp)
// copies them into the real records; the unit tests check them without a port.
//
// Threads: pure functions; devicePath writes the scratch line on its way (nameAtIndex), so it
// runs on the window thread while no reader thread composes a title.
#pragma once

#include <cstdint>

#include "settings/settings.h"

// EV_RXCHAR (0x0001) | EV_ERR (0x0080): what the reader thread waits for.
constexpr uint32_t kEventRxChar = 0x0001;
constexpr uint32_t kEventError = 0x0080;
constexpr uint32_t kPortEventMask = kEventRxChar | kEventError;
// PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR.
constexpr uint32_t kPurgeAll = 0x0001 | 0x0002 | 0x0004 | 0x0008;
// The longest device path, "\\.\COM16", has 9 characters.
constexpr int kDevicePathCapacity = 32;

// Builds "\\.\<name>" for entry `portIndex` of portNames into `path` (kDevicePathCapacity
// bytes). False, with `path` empty, when there is no such entry (index 16 or higher).
bool devicePath(uint8_t portIndex, char* path);

// COMMTIMEOUTS: reads return at once with what has arrived, writes have no time-out.
struct PortTimeoutValues {
  uint32_t readIntervalTimeout;          // MAXDWORD
  uint32_t readTotalTimeoutMultiplier;   // 0
  uint32_t readTotalTimeoutConstant;     // 0
  uint32_t writeTotalTimeoutMultiplier;  // 0
  uint32_t writeTotalTimeoutConstant;    // 0
};
PortTimeoutValues portTimeoutValues();

// The device control block (DCB) laid out field for field as the Win32 record, so that every
// field the link sets is set here, where the unit tests see it: Wine's GetCommState answers 0
// for several flags whatever was set, so a test under Wine could not tell. port_win32.cpp
// checks the layout against the real DCB when it is compiled and copies the record in and out.
struct DeviceControlRecord {
  uint32_t length;                 // DCBlength
  uint32_t baudRate;
  uint32_t binary : 1;             // fBinary
  uint32_t parityCheck : 1;        // fParity
  uint32_t outxCtsFlow : 1;
  uint32_t outxDsrFlow : 1;
  uint32_t dtrControl : 2;         // DTR_CONTROL_DISABLE 0 .. DTR_CONTROL_HANDSHAKE 2
  uint32_t dsrSensitivity : 1;
  uint32_t txContinueOnXoff : 1;
  uint32_t outX : 1;
  uint32_t inX : 1;
  uint32_t errorCharReplace : 1;   // fErrorChar
  uint32_t discardNull : 1;        // fNull
  uint32_t rtsControl : 2;         // RTS_CONTROL_DISABLE 0 .. RTS_CONTROL_TOGGLE 3
  uint32_t abortOnError : 1;
  uint32_t reservedBits : 17;      // fDummy2
  uint16_t reserved;               // wReserved
  uint16_t xonLim;
  uint16_t xoffLim;
  uint8_t byteSize;
  uint8_t parity;
  uint8_t stopBits;
  char xonChar;
  char xoffChar;
  char errorChar;
  char eofChar;
  char evtChar;
  uint16_t reserved1;              // wReserved1
};

// Sets in `record` (filled by GetCommState) every field the link sets, from the line settings:
//   baudRate = baudRate (any rate); byteSize = 8 - dataBitsIndex (8, 7, 6, 5);
//   parity = parityIndex (NOPARITY 0 .. SPACEPARITY 4); stopBits = 2 * stopBitsIndex
//   (ONESTOPBIT 0, TWOSTOPBITS 2); binary 1 and parityCheck 1 (checking on, also with no
//   parity); no hardware or software flow control (outxCtsFlow, outxDsrFlow, dsrSensitivity,
//   txContinueOnXoff, outX, inX 0); received NUL bytes delivered (discardNull 0), bytes with
//   errors not replaced (errorCharReplace 0), errors never abort I/O (abortOnError 0); DTR and
//   RTS left to applyModemLines (dtrControl, rtsControl DISABLE 0); xonLim, xoffLim, xonChar,
//   xoffChar 0. length, errorChar, eofChar, evtChar and the reserved bits and words keep what
//   the record held.
void applyLineSettings(const TerminalSettings& line, DeviceControlRecord* record);
