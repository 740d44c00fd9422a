// The lost-port state (serial/reconnect.h).
#include "serial/reconnect.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/seam.h"
#include "settings/settings.h"
#include "strings/responses.h"

namespace {

// A window timer may fire a little before its period is over (its clock ticks coarser than
// the millisecond clock); such a tick still counts as due.
constexpr uint32_t kTickSlack = 50;

// Written on the window thread only. `waiting` is also read by updateTitle, which a recording
// that fills up calls on the reader thread (it then reads false: no reader runs while waiting).
struct LostPort {
  std::atomic<bool> waiting;
  uint8_t portIndex;
  uint32_t lastTry;  // platformMilliseconds at the loss or the last try
};

LostPort lost = {{false}, 0, 0};

}  // namespace

void lostPortTitleText(uint8_t portIndex, char* out, size_t capacity) {
  if (capacity == 0) return;
  snprintf(out, capacity, " %s    COMM PORT LOST: waiting for COM%u", programTitle,
           static_cast<unsigned>(portIndex) + 1);
}

void portWasLost(uint8_t portIndex) {
  lost.waiting = true;
  lost.portIndex = portIndex;
  lost.lastTry = platformMilliseconds();
  {
    // No reader runs now; the lock is taken all the same, as every change of the states does.
    std::mutex& strings = preparedStringsLock();
    lockShared(strings);
    rebuildMatchStates();
    strings.unlock();
  }
  char title[kScratchCapacity];
  lostPortTitleText(portIndex, title, sizeof title);
  platformSetWindowText(platformMainWindow(), title);
}

bool reconnectWaiting() { return lost.waiting; }

uint8_t reconnectPortIndex() { return lost.portIndex; }

bool reconnectDue() {
  if (!lost.waiting) return false;
  return platformMilliseconds() - lost.lastTry + kTickSlack >= kReconnectInterval;
}

void reconnectTried(bool opened) {
  if (!lost.waiting) return;
  if (!opened) {
    lost.lastTry = platformMilliseconds();
    return;
  }
  lost.waiting = false;
  updateTitle(TITLE_SUMMARY);
}

bool endReconnect() {
  if (!lost.waiting) return false;
  lost.waiting = false;
  updateTitle(TITLE_SUMMARY);
  return true;
}
