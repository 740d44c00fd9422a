// The reopening of the lost-port state on the termios link (serial/reconnect_posix.h).
#include "serial/reconnect_posix.h"

#include "serial/port.h"
#include "serial/port_posix.h"
#include "serial/reconnect.h"
#include "settings/settings.h"

void onPortLost(uint32_t opening) {
  if (!portIsOpen() || opening != portLink.opening) return;
  // The reader has seen the device go and has ended (or is ending): the close only reaps it.
  closePort();
  portWasLost(settings.portIndex);
  windowStartReconnectTimer();
}

void onReconnectTimer() {
  if (!reconnectWaiting() || portIsOpen()) {
    stopReconnect();
    windowStopReconnectTimer();
    return;
  }
  if (!reconnectDue()) return;
  bool opened = openPortLink(reconnectPortIndex()) == 1;
  reconnectTried(opened);
  if (opened) windowStopReconnectTimer();
}

void stopReconnect() {
  if (endReconnect()) windowStopReconnectTimer();
}
