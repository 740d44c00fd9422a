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

void applyLineSettings(const TerminalSettings& line, DeviceControlRecord* record) {
  record->baudRate = line.baudRate;
  record->byteSize = static_cast<uint8_t>(8 - line.dataBitsIndex);
  record->parity = line.parityIndex;
  record->stopBits = static_cast<uint8_t>(2 * line.stopBitsIndex);
  record->binary = 1;
  record->parityCheck = 1;
  record->outxCtsFlow = 0;
  record->outxDsrFlow = 0;
  record->dtrControl = 0;
  record->dsrSensitivity = 0;
  record->txContinueOnXoff = 0;
  record->outX = 0;
  record->inX = 0;
  record->errorCharReplace = 0;
  record->discardNull = 0;
  record->rtsControl = 0;
  record->abortOnError = 0;
  record->xonLim = 0;
  record->xoffLim = 0;
  record->xonChar = 0;
  record->xoffChar = 0;
}
