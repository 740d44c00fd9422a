// The window timer and the reopening of the lost-port state (serial/reconnect_win32.h).
#include "serial/reconnect_win32.h"

#include "serial/port.h"
#include "serial/port_win32.h"
#include "serial/reconnect.h"
#include "settings/settings.h"

void onPortLost(WPARAM opening) {
  if (!portIsOpen() || opening != portLink.opening) return;
  // The reader has seen its wait fail and is ending (or has ended): the close only reaps it.
  closePort();
  portWasLost(settings.portIndex);
  if (mainWindow) SetTimer(mainWindow, kReconnectTimer, kReconnectInterval, nullptr);
}

void onReconnectTimer() {
  if (!reconnectWaiting() || portIsOpen()) {
    stopReconnect();
    if (mainWindow) KillTimer(mainWindow, kReconnectTimer);
    return;
  }
  if (!reconnectDue()) return;
  bool opened = openPortLink(reconnectPortIndex()) == 1;
  reconnectTried(opened);
  if (opened && mainWindow) KillTimer(mainWindow, kReconnectTimer);
}

void stopReconnect() {
  if (endReconnect() && mainWindow) KillTimer(mainWindow, kReconnectTimer);
}
