#include "serial/receive.h"

#include <cstring>
#include <mutex>

#include "record/recorder.h"
#include "record/session_log.h"
#include "screen/grid.h"
#include "serial/port.h"
#include "settings/settings.h"
#include "settings/work_area.h"
#include "strings/responses.h"

uint16_t chunkLength(uint32_t waiting) {
  return static_cast<uint16_t>(waiting < kReceiveCapacity ? waiting : kReceiveCapacity);
}

bool chunksDropped() { return state.screenMode >= STRINGS_EDITOR || state.frozen == 1; }

int receiveChunk(uint16_t length) {
  if (chunksDropped()) return 0;
  if (length > kReceiveCapacity) length = kReceiveCapacity;
  const uint8_t* chunk = workArea->receiveBuffer;
  state.receivedCount += length;
  if (state.recordingKind != 0) captureBytes(chunk, length);
  WindowRef view = platformMainWindow();
  putText(view, chunk, length, ATTR_RECEIVED, settings.crlfExecute);

  uint8_t answer[kStringCapacity];
  uint8_t answerLength = 0;
  uint8_t pair;
  {
    std::lock_guard<std::mutex> hold(preparedStringsLock());
    pair = matchResponses(length);
    if (pair < kStringSlots) {
      const StringGroup& a = workArea->strings.a;
      answerLength = a.lengths[pair] <= kStringCapacity ? a.lengths[pair] : kStringCapacity;
      memcpy(answer, a.slots[pair], answerLength);
    }
  }
  if (pair < kStringSlots) {
    transmit(answer, answerLength);
    putText(view, answer, answerLength, ATTR_SENT, 0);
  }
  return 1;
}

int receiveWaiting(const PortReads& port) {
  int chunks = 0;
  while (!port.stopping()) {
    uint32_t waiting = 0;
    if (!port.waiting(&waiting)) break;
    uint16_t want = chunkLength(waiting);
    if (want == 0) break;
    uint16_t got = 0;
    if (!port.read(want, &got) || got == 0) break;
    ++chunks;
    // The log takes every byte off the wire, also those a frozen display or an editor drops.
    logReceivedBytes(workArea->receiveBuffer, got);
    receiveChunk(got);
  }
  return chunks;
}
