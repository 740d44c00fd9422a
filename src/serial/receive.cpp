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
  if (length > kReceiveCapacity) length = kReceiveCapacity;
  const uint8_t* chunk = workArea->receiveBuffer;
  WindowRef view = platformMainWindow();
  // Counted and shown in one step of the screen, which decides in that step whether the chunk
  // is dropped: an editor that opens meanwhile either clears it away or finds it refused.
  if (putIncomingText(view, chunk, length, ATTR_RECEIVED, settings.crlfExecute,
                      &state.receivedCount) == 0) {
    return 0;
  }
  // The recorder looks at recordingKind under its own lock.
  captureBytes(chunk, length);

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
    // The answer to a chunk that was shown is sent; it is shown only if the screen still takes
    // the reader's text (an editor may have opened since).
    transmit(answer, answerLength);
    putIncomingText(view, answer, answerLength, ATTR_SENT, 0, nullptr);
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
