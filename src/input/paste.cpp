#include "input/paste.h"

#include <vector>

#include "screen/grid.h"
#include "screen/selection.h"
#include "serial/file_sender.h"
#include "serial/port.h"

size_t pasteText(WindowRef view, const uint16_t* text, size_t count) {
  if (count == 0) return 0;
  std::vector<uint8_t> bytes(count);
  size_t length = pasteBytes(text, count, bytes.data(), bytes.size());
  // With no port open a paste goes as typed keys do: echoed, sent nowhere. (The sender would
  // wait for a port instead.)
  if (!portIsOpen() || (length <= kPasteAtOnce && transmitRoom() >= length)) {
    for (size_t at = 0; at < length; at += kTransmitQueue) {
      size_t piece = length - at < kTransmitQueue ? length - at : kTransmitQueue;
      transmit(bytes.data() + at, static_cast<uint16_t>(piece));
    }
    uint8_t previous = 0;
    echoPasted(view, bytes.data(), length, &previous);
    return length;
  }
  return startBytesSend(view, "clipboard", bytes.data(), length) ? length : 0;
}

void echoPasted(WindowRef view, const uint8_t* bytes, size_t count, uint8_t* previous) {
  // A CR LF stays on its row and breaks the line once, after the LF; a CR alone and a LF alone
  // each break it, as typed ones do. A CR at the end of one call breaks at once (what follows
  // is not known yet), and a LF starting the next call then does not break again.
  constexpr uint8_t kCR = 13, kLF = 10;
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = bytes[i];
    bool breaks = false;
    if (byte == kCR) {
      breaks = i + 1 == count || bytes[i + 1] != kLF;
    } else if (byte == kLF) {
      breaks = !(i == 0 && *previous == kCR);
    }
    *previous = byte;
    if (!breaks) continue;
    putText(view, bytes + start, static_cast<uint16_t>(i + 1 - start), ATTR_SENT, 0);
    newLine(view);
    start = i + 1;
  }
  if (start < count)
    putText(view, bytes + start, static_cast<uint16_t>(count - start), ATTR_SENT, 0);
}
