// The WorkArea: the one block of 46894 bytes that holds the program's large buffers.
//
// Allocated once by the program's entry point and released at exit; tests allocate their own.
// It is not cleared when allocated: every module initialises the fields it owns before use.
// The fields lie in this order, byte-aligned, with no padding; the compiler checks the offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/settings.h"

constexpr int kScreenRows = 42;
constexpr int kScreenCols = 112;
constexpr int kReceiveCapacity = 257;
constexpr int kPathCapacity = 513;  // 512 characters and a NUL
constexpr uint32_t kRecordCapacity = 32768;
constexpr size_t kWorkAreaSize = 46894;

// One group of prepared strings: 9 slots of 112 bytes, then the 9 length bytes (0..112).
struct StringGroup {
  uint8_t slots[kStringSlots][kStringCapacity];
  uint8_t lengths[kStringSlots];
};

// F1..F9 (sent by the function keys), R1..R9 (watched for), A1..A9 (the answers).
struct PreparedStrings {
  StringGroup f;
  StringGroup r;
  StringGroup a;
};

struct WorkArea {
  char windowTitle[25];
  uint8_t textPlane[kScreenRows * kScreenCols];       // row r, column k at r * 112 + k
  uint8_t attributePlane[kScreenRows * kScreenCols];  // CellAttribute of each cell
  char scratchLine[kScratchCapacity];
  PreparedStrings strings;
  uint8_t matchStates[kStringSlots];
  uint8_t receiveBuffer[kReceiveCapacity];
  char workPath[kPathCapacity];
  char configPath[kPathCapacity];
  uint8_t recordBuffer[kRecordCapacity];
  // The named fields take 46801 bytes; the block keeps its full size, the tail is unused.
  uint8_t spare[93];
};

static_assert(offsetof(WorkArea, windowTitle) == 0);
static_assert(offsetof(WorkArea, textPlane) == 25);
static_assert(offsetof(WorkArea, attributePlane) == 25 + 4704);
static_assert(offsetof(WorkArea, scratchLine) == 25 + 2 * 4704);
static_assert(offsetof(WorkArea, strings) == 9690);
static_assert(sizeof(StringGroup) == 1017);
static_assert(offsetof(WorkArea, matchStates) == 9690 + 3 * 1017);
static_assert(offsetof(WorkArea, receiveBuffer) == 12750);
static_assert(offsetof(WorkArea, workPath) == 13007);
static_assert(offsetof(WorkArea, configPath) == 13520);
static_assert(offsetof(WorkArea, recordBuffer) == 14033);
static_assert(sizeof(WorkArea) == kWorkAreaSize, "the WorkArea is one block of 46894 bytes");

// The program's WorkArea, or null before allocation and after release.
extern WorkArea* workArea;
