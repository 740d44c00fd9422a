/*
 * Pure helpers that order device names, hand them out to COM numbers, read a port option, look up
 * line rates and undo the driver's marking of received bytes. Names are ranked by family first and
 * then by a comparison that treats digit runs as numbers; the table filler relies on its caller to
 * have sorted the paths that way. Nothing here keeps state between calls: the port table and the
 * marking state are passed in.
 */
#include "serial/link_values.h"

#include <cstring>

namespace {

// A family's position here is its group number, so reordering the entries changes which devices
// get the lowest COM numbers.
constexpr const char* kFamilies[] = {"ttyUSB", "ttyACM", "ttyS"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int deviceNameGroup(const char* name) {
  for (int group = 0; group < 3; ++group) {
    size_t length = strlen(kFamilies[group]);
    if (strncmp(name, kFamilies[group], length) == 0 && name[length] != '\0') return group;
  }
  return -1;
}

bool versionBefore(const char* a, const char* b) {
  while (*a && *b) {
    if (isDigit(*a) && isDigit(*b)) {
      // Compare the two numbers without converting them (any length): leading zeros aside,
      // the longer run is the larger number; equal lengths compare digit by digit.
      while (*a == '0' && isDigit(a[1])) ++a;
      while (*b == '0' && isDigit(b[1])) ++b;
      size_t lengthA = 0, lengthB = 0;
      while (isDigit(a[lengthA])) ++lengthA;
      while (isDigit(b[lengthB])) ++lengthB;
      // With leading zeros gone, "ttyS2" against "ttyS10" compares lengths 1 and 2, so ttyS2 comes
      // first.
      if (lengthA != lengthB) return lengthA < lengthB;
      int order = strncmp(a, b, lengthA);
      if (order != 0) return order < 0;
      a += lengthA;
      b += lengthB;
      continue;
    }
    if (*a != *b) return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
    ++a;
    ++b;
  }
  // Equal names give false both ways, as std::sort requires of its comparison.
  return *a == '\0' && *b != '\0';
}

bool deviceNameBefore(const char* a, const char* b) {
  int groupA = deviceNameGroup(a);
  int groupB = deviceNameGroup(b);
  // -1 would sort ahead of group 0, so names of no family become group 3.
  if (groupA < 0) groupA = 3;
  if (groupB < 0) groupB = 3;
  if (groupA != groupB) return groupA < groupB;
  return versionBefore(a, b);
}

void fillPortTable(PortTable* table, const char* const* found, int foundCount) {
  // Shared by all entries, so each found path is used at most once: with COM1 given and two usable
  // paths found, they become COM2 and COM3.
  int next = 0;
  for (int n = 0; n < kPortCount; ++n) {
    if (table->given[n]) continue;
    table->paths[n][0] = '\0';
    while (next < foundCount) {
      const char* path = found[next++];
      size_t length = path ? strlen(path) : 0;
      if (length == 0 || length >= static_cast<size_t>(kPortPathCapacity)) continue;
      memcpy(table->paths[n], path, length + 1);
      break;
    }
  }
}

bool parsePortOption(const char* text, uint8_t* portIndex, const char** path) {
  if (strncmp(text, "COM", 3) != 0) return false;
  const char* p = text + 3;
  unsigned number = 0;
  int digits = 0;
  while (isDigit(*p) && digits < 3) {
    number = number * 10 + static_cast<unsigned>(*p - '0');
    ++p;
    ++digits;
  }
  // p[-digits] is the first digit, so "COM01=" is refused; "COM16=" passes and gives index 15.
  if (digits == 0 || p[-digits] == '0' || number < 1 || number > kPortCount ||
      *p != '=')
    return false;
  ++p;
  size_t length = strlen(p);
  if (length == 0 || length >= static_cast<size_t>(kPortPathCapacity)) return false;
  *portIndex = static_cast<uint8_t>(number - 1);
  *path = p;
  return true;
}

const char* deviceLabel(const char* path) {
  if (strncmp(path, "/dev/", 5) == 0 && path[5] != '\0') return path + 5;
  return path;
}

// The position is also the index into kSpeeds in port_posix.cpp, so both lists must change
// together.
const uint32_t standardRates[kStandardRateCount] = {
    50,     75,     110,    134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,   19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

int standardRateIndex(uint32_t rate) {
  for (int i = 0; i < kStandardRateCount; ++i)
    if (standardRates[i] == rate) return i;
  return -1;
}

// `out` must not overlap `in`: completing a held 0xFF can write two bytes for one read, overtaking
// the input.
size_t unmarkInput(MarkedInput* state, const uint8_t* in, size_t count, uint8_t* out,
                   uint32_t* marks) {
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = in[i];
    switch (state->held) {
      case 0:
        if (byte == 0xFF)
          state->held = 1;
        else
          out[written++] = byte;
        break;
      case 1:
        if (byte == 0x00) {
          state->held = 2;
        } else {
          // 0xFF 0xFF is one received 0xFF; anything else is no marking: both bytes go on.
          out[written++] = 0xFF;
          if (byte != 0xFF) out[written++] = byte;
          state->held = 0;
        }
        break;
      default:
        // Passed on whatever its value, even 0xFF or 0x00: FF 00 41 yields 41 and one mark.
        out[written++] = byte;  // the byte that came with the error
        *marks += 1;
        state->held = 0;
        break;
    }
  }
  return written;
}
