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

namespace {
// Feeds one byte to every armed pair (the rules in the header). Returns the pair it completes,
// else kNoResponse; *progress tells whether any armed pair is under way after it.
uint8_t matchByte(uint8_t byte, uint8_t* states, const StringGroup& r, bool* progress) {
  bool under = false;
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
      under = true;
    } else {
      states[pair] = 0;
    }
  }
  *progress = under;
  return kNoResponse;
}
}  // namespace

uint8_t matchResponses(uint16_t count) {
  if (count == 0) return kNoResponse;
  if (count > kReceiveCapacity) count = kReceiveCapacity;
  uint8_t* states = workArea->matchStates;
  const StringGroup& r = workArea->strings.r;
  const uint8_t* chunk = workArea->receiveBuffer;

  // While every armed pair stands at 0, a byte that no armed R string starts with leaves every
  // state as it is: such bytes are skipped with one table look each, and only the bytes that
  // start a pair, or come while one is under way, go to every pair. Most received bytes are
  // of the first kind, and comparing each with nine pairs was most of the reader's own work.
  // The table is made for each chunk, under the lock, from the strings as they are now.
  bool starts[256] = {};
  bool progress = false;
  for (int pair = 0; pair < kStringSlots; ++pair) {
    uint8_t s = states[pair];
    if (s == kMatchDisabled) continue;
    if (s != 0) progress = true;
    if (boundedLength(r.lengths[pair]) != 0) starts[r.slots[pair][0]] = true;
  }

  uint16_t j = 0;
  while (j < count) {
    if (!progress) {
      while (j < count && !starts[chunk[j]]) ++j;
      if (j == count) break;
    }
    uint8_t completed = matchByte(chunk[j], states, r, &progress);
    if (completed != kNoResponse) return completed;
    ++j;
  }
  return kNoResponse;
}
