#include "settings/config_file.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/seam.h"
#include "settings/config_path.h"
#include "settings/settings.h"
#include "strings/responses.h"

const char kCannotWriteConfiguration[] = "CANNOT WRITE CONFIGURATION FILE";
const char kIllegalConfiguration[] = "ILLEGAL CONFIGURATION FILE";

const char configKeys[] =
    "PORT-BAUD-DATABITS-PARITY-STOPBITS-DTR-RTS-MODE-ERROR-MINIMIZED-CR/LF-"
    "F1-F2-F3-F4-F5-F6-F7-F8-F9-R1-R2-R3-R4-R5-R6-R7-R8-R9-A1-A2-A3-A4-A5-A6-A7-A8-A9-";

namespace {
enum ConfigKey : uint8_t {
  KEY_PORT = 0,
  KEY_BAUD,
  KEY_DATABITS,
  KEY_PARITY,
  KEY_STOPBITS,
  KEY_DTR,
  KEY_RTS,
  KEY_MODE,
  KEY_ERROR,
  KEY_MINIMIZED,
  KEY_CRLF,
  KEY_F1,
  KEY_R1 = KEY_F1 + kStringSlots,
  KEY_A1 = KEY_R1 + kStringSlots,
  KEY_END = KEY_A1 + kStringSlots,
};

// A piece of the file: at most 111 characters and the NUL. Pieces are read into a buffer of
// their own rather than the scratch line, which a reader thread stopping a full recording may be
// writing (its summary title) while a load runs.
constexpr int kPieceCapacity = 112;
const char kHeader[] = "TALVOCONFIGURATION";

// The file's bytes as read, and where the next piece starts.
struct FileText {
  const char* next;
  const char* end;
};

// Takes the next piece, as fgets would read it from the file: up to and including the next LF,
// at most 111 bytes (a NUL byte inside ends the text there). Then upper-cases it and strips its
// white space. false at the end of the file.
bool readPiece(FileText& text, char* piece) {
  if (text.next >= text.end) return false;
  size_t length = 0;
  while (text.next < text.end && length < static_cast<size_t>(kPieceCapacity - 1)) {
    char c = *text.next++;
    piece[length++] = c;
    if (c == '\n') break;
  }
  piece[length] = '\0';
  for (char* p = piece; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  cleanLine(piece);
  return true;
}

// A decimal number as the C library's atol reads it with a 32-bit long: optional sign, digits up
// to the first non-digit (none reads as 0), an out-of-range value held at the nearest limit; the
// 32 bits of the result, as unsigned.
uint32_t decimalValue(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t magnitude = 0;
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > limit) magnitude = limit;
  }
  int64_t value = negative ? -magnitude : magnitude;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// Appends the hexadecimal byte pairs of `value` to a prepared string, up to its 112 bytes; the
// first pair that is not two hexadecimal digits ends it (so does a single trailing digit).
void appendHexString(StringGroup& group, int slot, const char* value) {
  uint8_t length = group.lengths[slot];
  if (length > kStringCapacity) length = kStringCapacity;
  if (*value == '\0') return;
  while (length < kStringCapacity) {
    uint8_t high = hexDigitValue(static_cast<uint8_t>(value[0]));
    if (high == 255) break;
    uint8_t low = hexDigitValue(static_cast<uint8_t>(value[1]));  // value[1] may be the NUL
    if (low == 255) break;
    group.slots[slot][length++] = static_cast<uint8_t>(high * 16 + low);
    value += 2;
    if (*value == '\0') break;
  }
  group.lengths[slot] = length;
}

// One cleaned piece: KEY=VALUE applied by the key; anything else skipped.
void applyPiece(char* piece) {
  if (strlen(piece) < 4) return;
  char* equals = strchr(piece, '=');
  if (equals == nullptr) return;
  *equals = '\0';
  const char* value = equals + 1;
  uint8_t key = indexOfName(configKeys, piece);
  if (key == kNotFound || key >= KEY_END) return;

  uint8_t found;
  switch (key) {
    case KEY_PORT:
      found = indexOfName(portNames, value);
      if (found != kNotFound) settings.portIndex = found;
      break;
    case KEY_BAUD:
      found = indexOfValue(rateTable, kRateCount, decimalValue(value));
      if (found != kNotFound) settings.baudIndex = found;
      break;
    case KEY_DATABITS:
      found = indexOfValue(dataBitsTable, kDataBitsCount, decimalValue(value));
      if (found != kNotFound) settings.dataBitsIndex = found;
      break;
    case KEY_PARITY:
      found = indexOfName(parityNames, value);
      if (found != kNotFound) settings.parityIndex = found;
      break;
    case KEY_STOPBITS:
      settings.stopBitsIndex = static_cast<uint8_t>(decimalValue(value)) > 1 ? 1 : 0;
      break;
    case KEY_DTR:
      settings.dtrOn = strstr(value, "ON") != nullptr ? 1 : 0;
      break;
    case KEY_RTS:
      settings.rtsOn = strstr(value, "ON") != nullptr ? 1 : 0;
      break;
    case KEY_MODE:
      found = indexOfName(displayModeNames, value);
      if (found != kNotFound) state.screenMode = found;
      break;
    case KEY_ERROR:
      settings.stopOnError = value[0] == 'S' ? 1 : 0;
      break;
    case KEY_MINIMIZED:
      settings.releaseWhenMinimized = value[0] == 'R' ? 1 : 0;
      break;
    case KEY_CRLF:
      settings.crlfExecute = value[0] == 'E' ? 1 : 0;
      break;
    default: {
      int index = key - KEY_F1;
      StringGroup* groups[] = {&workArea->strings.f, &workArea->strings.r, &workArea->strings.a};
      appendHexString(*groups[index / kStringSlots], index % kStringSlots, value);
      break;
    }
  }
}

// What every load and the start-up defaults end with.
void closingSteps() {
  rebuildMatchStates();
  settings.displayMode = state.screenMode;
  if (settings.baudIndex < kRateCount) settings.baudRate = rateTable[settings.baudIndex];
}
}  // namespace

void applyDefaultConfiguration() {
  std::mutex& lock = preparedStringsLock();
  lockShared(lock);
  applyDefaultSettings();
  closingSteps();
  lock.unlock();
}

int loadConfiguration() {
  resolveConfigPath();
  // The whole file is read at once, and only a regular file of at most kConfigurationLimit
  // bytes: a configuration is a few hundred bytes, and a device or a huge file named by
  // mistake must never keep the reader (start-up among its callers) waiting for an end.
  char* bytes = static_cast<char*>(malloc(kConfigurationLimit + 1));
  if (bytes == nullptr) return 0;
  int32_t count = platformReadFilePrefix(workArea->configPath, bytes, kConfigurationLimit + 1);
  if (count < 0 || static_cast<uint32_t>(count) > kConfigurationLimit) {
    free(bytes);
    return 0;
  }

  char piece[kPieceCapacity];
  bool headerFound = false;
  FileText text = {bytes, bytes + count};
  while (!headerFound && readPiece(text, piece)) {
    headerFound = strstr(piece, kHeader) != nullptr;
  }
  // Nothing is applied before the header has been found: a wrong file keeps the user's
  // settings and strings.
  if (!headerFound) {
    free(bytes);
    return 0;
  }

  std::mutex& lock = preparedStringsLock();
  lockShared(lock);
  applyDefaultSettings();
  text = FileText{bytes, bytes + count};
  while (readPiece(text, piece)) applyPiece(piece);
  closingSteps();
  lock.unlock();
  free(bytes);
  return 1;
}

void writeStringGroup(FILE* file, StringGroup* group, char letter) {
  static const char digits[] = "0123456789ABCDEF";
  for (int slot = 0; slot < kStringSlots; ++slot) {
    if (group->lengths[slot] > kStringCapacity) group->lengths[slot] = kStringCapacity;
    int length = group->lengths[slot];
    for (int i = 0; i < length; ++i) {
      if (i % 32 == 0) fprintf(file, "\r\n%c%d = ", letter, slot + 1);
      uint8_t byte = group->slots[slot][i];
      fputc(digits[byte >> 4], file);
      fputc(digits[byte & 0x0F], file);
    }
  }
}

int saveConfiguration() {
  resolveConfigPath();
  // Binary mode with explicit CR LF: a text-mode stream on Windows would turn each LF into
  // another CR LF.
  FILE* file = platformOpenFile(workArea->configPath, "wb");
  if (file == nullptr) return 0;

  const char* name = workArea->scratchLine;
  fputs("\r\n\t* TALVO CONFIGURATION LIST *\r\n\r\n", file);
  if (nameAtIndex(portNames, settings.portIndex)) fprintf(file, "Port = %s\r\n", name);
  uint32_t rate = settings.baudIndex < kRateCount ? rateTable[settings.baudIndex] : settings.baudRate;
  fprintf(file, "Baud = %lu\r\n", static_cast<unsigned long>(rate));
  unsigned dataBits =
      settings.dataBitsIndex < kDataBitsCount ? dataBitsTable[settings.dataBitsIndex] : 8;
  fprintf(file, "Data bits = %u\r\n", dataBits);
  if (nameAtIndex(parityNames, settings.parityIndex)) fprintf(file, "Parity = %s\r\n", name);
  fputs(settings.stopBitsIndex != 0 ? "Stop bits = 2\r\n" : "Stop bits = 1\r\n", file);
  fputs(settings.dtrOn == 1 ? "DTR = ON\r\n" : "DTR = OFF\r\n", file);
  fputs(settings.rtsOn == 1 ? "RTS = ON\r\n" : "RTS = OFF\r\n", file);
  // No Mode line while an editor screen is open (nameAtIndex knows no name for 6 and 7).
  if (state.screenMode <= PRINTER && nameAtIndex(displayModeNames, state.screenMode)) {
    fprintf(file, "Mode = %s\r\n", name);
  }
  fputs(settings.crlfExecute == 1 ? "CR/LF = Execute\r\n" : "CR/LF = Don't execute\r\n", file);
  fputs(settings.stopOnError == 1 ? "Error = STOP\r\n" : "Error = Count\r\n", file);
  fputs(settings.releaseWhenMinimized == 1 ? "Minimized = Release" : "Minimized = Active", file);

  std::mutex& lock = preparedStringsLock();
  lockShared(lock);
  writeStringGroup(file, &workArea->strings.f, 'F');
  writeStringGroup(file, &workArea->strings.r, 'R');
  writeStringGroup(file, &workArea->strings.a, 'A');
  lock.unlock();
  fputs("\r\n", file);

  bool written = ferror(file) == 0;
  bool closed = fclose(file) == 0;
  return written && closed ? 1 : 0;
}
