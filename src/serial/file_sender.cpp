#include "serial/file_sender.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input/paste.h"
#include "serial/port.h"
#include "settings/settings.h"

namespace {

constexpr uint32_t kSmallestChunk = 64;
constexpr uint32_t kLargestChunk = 4096;
constexpr int kChunksPerTick = 2;

// Window thread only.
bool running = false;
FILE* file = nullptr;              // a file send
std::vector<uint8_t> memory;       // a paste
size_t memoryAt = 0;
WindowRef echoView = nullptr;      // a paste echoes, a file does not
uint8_t lastEchoed = 0;
std::string name;
uint64_t total = 0;
uint64_t sent = 0;
std::string shownTitle;

void showProgress() {
  if (state.frozen == 1) {
    shownTitle.clear();  // shown again once the display runs
    return;
  }
  char title[kScratchCapacity];
  sendTitleText(name.c_str(), sent, total, title, sizeof title);
  if (shownTitle == title) return;
  shownTitle = title;
  platformSetWindowText(platformMainWindow(), title);
}

// Hands the next `quota` bytes (at most kLargestChunk) to transmit; the end of the bytes ends
// the send.
void sendChunk(uint32_t quota) {
  uint8_t chunk[kLargestChunk];
  size_t got = 0;
  bool ended = false;
  if (file != nullptr) {
    got = fread(chunk, 1, quota, file);
    ended = got < quota;  // the end of the file, or a read that failed: the send ends
  } else {
    got = memory.size() - memoryAt < quota ? memory.size() - memoryAt : quota;
    memcpy(chunk, memory.data() + memoryAt, got);
    memoryAt += got;
    ended = memoryAt >= memory.size();
  }
  if (got > 0) {
    transmit(chunk, static_cast<uint16_t>(got));
    if (echoView != nullptr) echoPasted(echoView, chunk, got, &lastEchoed);
    sent += got;
  }
  if (ended) stopSend();
}

}  // namespace

uint32_t sendChunkFor(uint32_t rate) {
  uint32_t chunk = rate / 40;
  if (chunk < kSmallestChunk) chunk = kSmallestChunk;
  if (chunk > kLargestChunk) chunk = kLargestChunk;
  return chunk;
}

uint32_t sendQuota(uint32_t room, uint32_t capacity, uint32_t rate) {
  if (room < capacity || capacity == 0) return 0;
  uint32_t chunk = sendChunkFor(rate);
  return chunk < room ? chunk : room;
}

void sendTitleText(const char* fileName, uint64_t sentBytes, uint64_t totalBytes, char* out,
                   size_t capacity) {
  unsigned long long sentKb = sentBytes / 1024;
  unsigned long long totalKb = (totalBytes + 1023) / 1024;
  snprintf(out, capacity, " %s    Sending %s: %llu of %llu KB", programTitle, fileName, sentKb,
           totalKb);
}

bool startFileSend(const char* path) {
  stopSend();
  FILE* opened = platformOpenFile(path, "rb");
  if (opened == nullptr) return false;
  long size = -1;
  if (fseek(opened, 0, SEEK_END) == 0) size = ftell(opened);
  if (size < 0 || fseek(opened, 0, SEEK_SET) != 0) {
    fclose(opened);
    return false;
  }
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  file = opened;
  echoView = nullptr;
  name = base;
  total = static_cast<uint64_t>(size);
  sent = 0;
  shownTitle.clear();
  running = true;
  showProgress();
  return true;
}

bool startBytesSend(WindowRef view, const char* sendName, const uint8_t* bytes, size_t count) {
  if (running) return false;
  memory.assign(bytes, bytes + count);
  memoryAt = 0;
  echoView = view;
  lastEchoed = 0;
  name = sendName;
  total = count;
  sent = 0;
  shownTitle.clear();
  running = true;
  showProgress();
  return true;
}

void stopSend() {
  if (!running) return;
  running = false;
  if (file != nullptr) fclose(file);
  file = nullptr;
  memory.clear();
  memory.shrink_to_fit();
  updateTitle(TITLE_SUMMARY);
}

bool sendRunning() { return running; }

uint64_t sendProgress() { return sent; }

void sendTick() {
  // A chunk that went straight into a write leaves the queue empty: one more may queue behind
  // it in the same step. Then the queue holds a chunk and the step ends.
  for (int step = 0; step < kChunksPerTick && running; ++step) {
    uint32_t quota = sendQuota(transmitRoom(), kTransmitQueue, settings.baudRate);
    if (quota == 0) break;
    sendChunk(quota);
  }
  if (running) showProgress();
}
