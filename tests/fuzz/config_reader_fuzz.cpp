// libFuzzer target for the configuration reader and the pointer-file reader.
//
// Each input is written out once as a configuration file and once as a pointer file. Besides
// the sanitizers' own checks (nothing read or written outside a buffer), it holds the reader to
// what it promises:
//   - a load that fails changes no setting, string or match state;
//   - a load that succeeds leaves every index in its table and every string within 112 bytes,
//     and saving that state and loading it again gives back exactly the same state;
//   - the pointer file yields a NUL-terminated configuration path of at most 512 characters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "settings/config_file.h"
#include "settings/config_path.h"
#include "settings/settings.h"
#include "support/fake_seam.h"

namespace {

std::string folder;
std::string inputPath;
std::string savedPath;
TestWorkArea* area = nullptr;  // lives for the whole run

struct Picture {
  TerminalSettings s;
  uint8_t screenMode;
  PreparedStrings strings;
  uint8_t matchStates[kStringSlots];
};

// The meaningful part of the state: string bytes beyond their lengths do not count.
Picture take() {
  Picture p;
  memset(&p, 0, sizeof p);
  p.s.portIndex = settings.portIndex;
  p.s.baudIndex = settings.baudIndex;
  p.s.baudRate = settings.baudRate;
  p.s.dataBitsIndex = settings.dataBitsIndex;
  p.s.parityIndex = settings.parityIndex;
  p.s.stopBitsIndex = settings.stopBitsIndex;
  p.s.dtrOn = settings.dtrOn;
  p.s.rtsOn = settings.rtsOn;
  p.s.displayMode = settings.displayMode;
  p.s.crlfExecute = settings.crlfExecute;
  p.s.stopOnError = settings.stopOnError;
  p.s.releaseWhenMinimized = settings.releaseWhenMinimized;
  p.screenMode = state.screenMode;
  const StringGroup* from[] = {&workArea->strings.f, &workArea->strings.r, &workArea->strings.a};
  StringGroup* to[] = {&p.strings.f, &p.strings.r, &p.strings.a};
  for (int g = 0; g < 3; ++g) {
    for (int n = 0; n < kStringSlots; ++n) {
      uint8_t length = from[g]->lengths[n];
      to[g]->lengths[n] = length;
      memcpy(to[g]->slots[n], from[g]->slots[n], length <= kStringCapacity ? length : 0);
    }
  }
  memcpy(p.matchStates, workArea->matchStates, kStringSlots);
  return p;
}

bool same(const Picture& a, const Picture& b) { return memcmp(&a, &b, sizeof a) == 0; }

void check(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "config fuzz: %s\n", what);
  abort();
}

void writeInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = fopen(path.c_str(), "wb");
  check(file != nullptr, "cannot write the input file");
  if (size > 0) fwrite(data, 1, size, file);
  fclose(file);
}

void setPath(const std::string& path) {
  snprintf(workArea->configPath, kPathCapacity, "%s", path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/talvo-fuzz-XXXXXX";
  check(mkdtemp(&pattern[0]) != nullptr, "cannot make a folder");
  folder = pattern;
  inputPath = folder + "/INPUT.INI";
  savedPath = folder + "/SAVED.INI";
  area = new TestWorkArea;
  atexit([] {
    for (const std::string& path : {inputPath, savedPath, folder + "/TALVO.CFG"}) {
      remove(path.c_str());
    }
    rmdir(folder.c_str());
  });
  fake::commandLine = "\"" + folder + "/TALVO.EXE\"";
  fake::recording = false;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Start from a known, non-default state so that a failed load that changed anything shows.
  applyDefaultConfiguration();
  settings.portIndex = 3;
  settings.dtrOn = 1;
  workArea->strings.f.lengths[0] = 2;
  workArea->strings.f.slots[0][0] = 0x41;
  workArea->strings.f.slots[0][1] = 0x42;

  writeInput(inputPath, data, size);
  setPath(inputPath);
  Picture before = take();
  int loaded = loadConfiguration();
  Picture after = take();
  if (loaded == 0) {
    check(same(before, after), "a failed load changed the state");
  } else {
    check(loaded == 1, "load result is neither 0 nor 1");
    check(settings.portIndex < kPortCount, "port index out of its table");
    check(settings.baudIndex < kRateCount, "rate index out of its table");
    check(settings.dataBitsIndex < kDataBitsCount, "data bits index out of its table");
    check(settings.parityIndex <= 4, "parity index out of its table");
    check(state.screenMode <= PRINTER, "screen mode is no display mode");
    const StringGroup* groups[] = {&workArea->strings.f, &workArea->strings.r,
                                   &workArea->strings.a};
    for (const StringGroup* group : groups) {
      for (int n = 0; n < kStringSlots; ++n) {
        check(group->lengths[n] <= kStringCapacity, "string longer than its slot");
      }
    }
    // Save and load again: the same state.
    setPath(savedPath);
    check(saveConfiguration() == 1, "saving failed");
    applyDefaultConfiguration();
    check(loadConfiguration() == 1, "the saved file does not load");
    check(same(after, take()), "save then load changed the state");
  }

  // The same bytes as the pointer file beside the program.
  writeInput(folder + "/TALVO.CFG", data, size);
  workArea->configPath[0] = '\0';
  resolveConfigPath();
  check(memchr(workArea->configPath, '\0', kPathCapacity) != nullptr, "path not terminated");
  check(workArea->configPath[0] != '\0', "no configuration path");
  return 0;
}
