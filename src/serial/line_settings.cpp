#include "serial/line_settings.h"

#include <cstring>

#include "settings/work_area.h"

bool devicePath(uint8_t portIndex, char* path) {
  path[0] = '\0';
  if (portIndex >= kPortCount || !nameAtIndex(portNames, portIndex)) return false;
  // The name is in the scratch line only until the next writer: take it at once. Port names
  // are at most five characters; a longer one would be cut to fit the buffer.
  const char* name = workArea->scratchLine;
  size_t length = strnlen(name, kDevicePathCapacity - 5);
  memcpy(path, "\\\\.\\", 4);
  memcpy(path + 4, name, length);
  path[4 + length] = '\0';
  return true;
}

PortTimeoutValues portTimeoutValues() {
  PortTimeoutValues values;
  values.readIntervalTimeout = 0xFFFFFFFFu;
  values.readTotalTimeoutMultiplier = 0;
  values.readTotalTimeoutConstant = 0;
  values.writeTotalTimeoutMultiplier = 0;
  values.writeTotalTimeoutConstant = 0;
  return values;
}

DeviceControlValues deviceControlValues(const TerminalSettings& line) {
  DeviceControlValues values;
  memset(&values, 0, sizeof values);
  values.baudRate = line.baudRate;
  values.byteSize = static_cast<uint8_t>(8 - line.dataBitsIndex);
  values.parity = line.parityIndex;
  values.stopBits = static_cast<uint8_t>(2 * line.stopBitsIndex);
  values.binary = 1;
  values.parityCheck = 1;
  return values;
}
