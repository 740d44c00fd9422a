#include "settings/config_commands.h"

#include <cstring>

#include "platform/seam.h"
#include "serial/port.h"
#include "settings/config_file.h"
#include "settings/config_path.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {
constexpr char kIniExtension[] = ".INI";

// Puts the previous path back into configPath and reports `message`; 0 for the caller.
int refuseChoice(const char* message) {
  memcpy(workArea->configPath, previousConfigPath(), kPathCapacity);
  showMessage(message);
  return 0;
}
}  // namespace

char* previousConfigPath() { return reinterpret_cast<char*>(workArea->recordBuffer); }

int addConfigurationExtension(char* path, uint8_t filterIndex) {
  if (filterIndex != 1) return 1;
  path[kPathCapacity - 1] = '\0';
  size_t length = strlen(path);
  // Only the file name counts: under Wine the usual home layout puts configurations in folders
  // such as Z:\home\me\.config, and a dot there must not keep the extension away.
  if (strchr(fileNameOf(path), '.') != nullptr) return 1;
  if (length + strlen(kIniExtension) > static_cast<size_t>(kPathCapacity - 1)) return 0;
  memcpy(path + length, kIniExtension, sizeof kIniExtension);
  return 1;
}

int configurationDialog(int forSave) {
  if (state.recordingKind != 0) return 0;
  char* configPath = workArea->configPath;
  configPath[kPathCapacity - 1] = '\0';
  memcpy(previousConfigPath(), configPath, strlen(configPath) + 1);
  uint8_t filterIndex = platformConfigurationDialog(forSave, configPath);
  if (filterIndex == 0) {
    // The dialog may have written into the buffer before it was cancelled.
    memcpy(configPath, previousConfigPath(), kPathCapacity);
    return 0;
  }
  configPath[kPathCapacity - 1] = '\0';
  return applyConfigurationChoice(forSave, filterIndex);
}

int applyConfigurationChoice(int forSave, uint8_t filterIndex) {
  const char* refusal = forSave ? kCannotWriteConfiguration : kIllegalConfiguration;
  if (!addConfigurationExtension(workArea->configPath, filterIndex)) return refuseChoice(refusal);
  if (forSave) {
    if (saveConfiguration() != 1) return refuseChoice(kCannotWriteConfiguration);
  } else {
    if (loadConfiguration() != 1) return refuseChoice(kIllegalConfiguration);
    reopenPort();
    // The menus show the settings the user has just chosen a file for, not the earlier ones.
    platformShowSettingsInMenus();
  }
  // configPath is not empty, so this only rebuilds the pointer-file path in workPath.
  resolveConfigPath();
  writePointerFile();
  return 1;
}
