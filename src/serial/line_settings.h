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

// The DCB fields the link sets; every other field (ErrorChar, EofChar, EvtChar, the reserved
// bits and words) keeps what GetCommState returned.
struct DeviceControlValues {
  uint32_t baudRate;          // settings.baudRate, any rate
  uint8_t byteSize;           // 8 - dataBitsIndex: 8, 7, 6, 5
  uint8_t parity;             // parityIndex: NOPARITY 0 .. SPACEPARITY 4
  uint8_t stopBits;           // 2 * stopBitsIndex: ONESTOPBIT 0, TWOSTOPBITS 2
  unsigned binary;            // fBinary 1
  unsigned parityCheck;       // fParity 1: checking on, also with no parity
  unsigned outxCtsFlow;       // 0 ...
  unsigned outxDsrFlow;
  unsigned dtrControl;        // DTR_CONTROL_DISABLE 0: DTR is driven by applyModemLines only
  unsigned dsrSensitivity;
  unsigned txContinueOnXoff;
  unsigned outX;
  unsigned inX;
  unsigned errorCharReplace;  // fErrorChar 0: bytes with errors are not replaced
  unsigned discardNull;       // fNull 0: received NUL bytes are delivered
  unsigned rtsControl;        // RTS_CONTROL_DISABLE 0
  unsigned abortOnError;      // 0: errors do not abort I/O
  uint16_t xonLim;            // 0
  uint16_t xoffLim;           // 0
  char xonChar;               // 0
  char xoffChar;              // 0
};
DeviceControlValues deviceControlValues(const TerminalSettings& line);
