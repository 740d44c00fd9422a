// The double of serial/port.h: records what the core asks of the link.
#include "support/fake_port.h"

#include "serial/port.h"
#include "settings/settings.h"

namespace fakeport {
bool open = true;
std::vector<std::vector<uint8_t>> transmits;
int openCalls = 0, closeCalls = 0, reopenCalls = 0, modemLineCalls = 0;
void (*onTransmit)() = nullptr;
uint32_t room = kTransmitQueue;

void reset() {
  open = true;
  transmits.clear();
  openCalls = closeCalls = reopenCalls = modemLineCalls = 0;
  onTransmit = nullptr;
  room = kTransmitQueue;
}
}  // namespace fakeport

uint8_t enumeratePorts() { return 0; }

int openPort(uint8_t portIndex) {
  ++fakeport::openCalls;
  if (portIndex >= kPortCount) return 0;
  fakeport::open = true;
  return 1;
}

int closePort() {
  ++fakeport::closeCalls;
  if (!fakeport::open) return 0;
  fakeport::open = false;
  return 1;
}

void applyModemLines() { ++fakeport::modemLineCalls; }

// Counts like the real link: only bytes handed to an open port.
void transmit(const uint8_t* bytes, uint16_t length) {
  fakeport::transmits.emplace_back(bytes, bytes + length);
  if (fakeport::onTransmit) fakeport::onTransmit();
  if (fakeport::open) state.transmittedCount += length;
}

void reopenPort() {
  ++fakeport::reopenCalls;
  closePort();
  updateTitle(TITLE_SUMMARY);
  openPort(settings.portIndex);
}

uint32_t transmitRoom() { return fakeport::open ? fakeport::room : 0; }

bool portIsOpen() { return fakeport::open; }
