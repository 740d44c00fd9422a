#include "strings/responses.h"

#include "settings/work_area.h"

namespace {
std::mutex stringsLock;

// The length of a prepared string as the matcher may use it: never beyond its slot.
uint8_t boundedLength(uint8_t length) {
  return length > kStringCapacity ? static_cast<uint8_t>(kStringCapacity) : length;
}
}  // namespace

std::mutex& preparedStringsLock() { return stringsLock; }

void rebuildMatchStates() {
  const PreparedStrings& strings = workArea->strings;
  for (int pair = 0; pair < kStringSlots; ++pair) {
    bool armed = strings.r.lengths[pair] != 0 && strings.a.lengths[pair] != 0;
    workArea->matchStates[pair] = armed ? 0 : kMatchDisabled;
  }
}

uint8_t matchResponses(uint16_t count) {
  if (count == 0) return kNoResponse;
  if (count > kReceiveCapacity) count = kReceiveCapacity;
  uint8_t* states = workArea->matchStates;
  const StringGroup& r = workArea->strings.r;
  const uint8_t* chunk = workArea->receiveBuffer;

  for (uint16_t j = 0; j < count; ++j) {
    uint8_t byte = chunk[j];
    for (int pair = 0; pair < kStringSlots; ++pair) {
      uint8_t s = states[pair];
      if (s == kMatchDisabled) continue;
      uint8_t length = boundedLength(r.lengths[pair]);
      if (length == 0) {
        // R was emptied in the editor after the last rebuild: nothing to complete.
        states[pair] = 0;
        continue;
      }
      // R was shortened after the last rebuild: the progress no longer fits, start again.
      if (s >= length) s = 0;
      if (byte == r.slots[pair][s]) {
        s = static_cast<uint8_t>(s + 1);
        if (s == length) {
          for (int other = 0; other < kStringSlots; ++other) {
            if (states[other] != kMatchDisabled) states[other] = 0;
          }
          return static_cast<uint8_t>(pair);
        }
        states[pair] = s;
      } else {
        states[pair] = 0;
      }
    }
  }
  return kNoResponse;
}
