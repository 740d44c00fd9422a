/*
 * Carries three option flags between the settings and a StatusOptions value, formats counters as
 * text, and opens the configured port when none is open.
 */
#include "app/status_options.h"

#include <cstdio>

#include "serial/port.h"
#include "settings/settings.h"
#include "settings/work_area.h"

StatusOptions currentStatusOptions() {
  return StatusOptions{settings.crlfExecute == 1 ? 1 : 0, settings.stopOnError == 1 ? 1 : 0,
                       settings.releaseWhenMinimized == 1 ? 1 : 0};
}

const char* formatCount(uint32_t count) {
  snprintf(workArea->scratchLine, kScratchCapacity, "%lu", static_cast<unsigned long>(count));
  return workArea->scratchLine;
}

void applyStatusOptions(const StatusOptions& chosen) {
  // Any nonzero choice, say 2, is stored as exactly 1, the only value currentStatusOptions reads
  // as on.
  settings.crlfExecute = chosen.crlfExecute ? 1 : 0;
  settings.stopOnError = chosen.stopOnError ? 1 : 0;
  settings.releaseWhenMinimized = chosen.releaseWhenMinimized ? 1 : 0;
  // Tests the value just stored; with the option off the count stays as it is.
  if (settings.stopOnError == 1) state.errorCount = 0;
}

void openPortIfClosed() {
  if (!portIsOpen()) openPort(settings.portIndex);
}
