#include "record/recorder.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "screen/grid.h"
#include "settings/config_path.h"
#include "settings/settings.h"
#include "settings/work_area.h"

uint16_t recordCount = 0;
const char kCannotWriteRecord[] = "CANNOT WRITE RECORD FILE";

namespace {
// Serialises start, capture and stop between the window thread and the reader thread. Taken
// with lockShared everywhere: on the window thread that keeps the reader's SetWindowText (a full
// buffer stops inside captureBytes and sets the summary title) answered while we wait.
std::mutex recorderLock;
FileRef recordFile = kNoFile;
// The record dialog's path: 512 characters and a NUL, window thread only.
char dialogPath[kPathCapacity];

constexpr int kDumpLineBytes = 16;
constexpr int kDumpLineLength = 4 + 8 + kDumpLineBytes * 3 + 2;  // 62

// The capture as the dump: one write per line. The line is built in a buffer of its own, not in
// workPath as it once was, because a stop on the reader thread would then race the window
// thread's own uses of workPath (resolveConfigPath on Alt+S during a recording).
bool writeDump(FileRef file, const uint8_t* bytes, uint32_t count) {
  static const char digits[] = "0123456789ABCDEF";
  char line[kDumpLineLength + 1];
  for (uint32_t offset = 0; offset < count; offset += kDumpLineBytes) {
    uint32_t inLine = count - offset < kDumpLineBytes ? count - offset : kDumpLineBytes;
    snprintf(line, sizeof line, "%04X        ", static_cast<unsigned>(offset));
    int length = 12;
    for (uint32_t i = 0; i < inLine; ++i) {
      uint8_t byte = bytes[offset + i];
      line[length++] = digits[byte >> 4];
      line[length++] = digits[byte & 0x0F];
      line[length++] = ' ';
    }
    line[length++] = '\r';
    line[length++] = '\n';
    if (!platformWriteFile(file, line, static_cast<uint32_t>(length))) return false;
  }
  return true;
}

// The stop itself, with recorderLock held. false when the capture could not be fully written
// or the file not closed; the caller reports that once the lock is let go.
bool stopHeld() {
  if (state.recordingKind == 0) {
    recordCount = 0;
    return true;
  }
  updateTitle(TITLE_SUMMARY);
  bool written = true;
  if (recordCount > 0) {
    if (state.recordingKind == 2) {
      written = writeDump(recordFile, workArea->recordBuffer, recordCount);
    } else {
      written = platformWriteFile(recordFile, workArea->recordBuffer, recordCount);
    }
  }
  bool closed = platformCloseFile(recordFile);
  recordFile = kNoFile;
  recordCount = 0;
  state.recordingKind = 0;
  return written && closed;
}
}  // namespace

int startRecording(WindowRef owner) {
  // The dialog fills a buffer of the recorder's own, not workPath: a recording already running
  // goes on untouched while the dialog is open, and a cancelled dialog leaves it running.
  char* path = dialogPath;
  path[0] = '\0';
  uint8_t kind = platformRecordDialog(owner, path);
  if (kind == 0) return 0;
  path[kPathCapacity - 1] = '\0';
  if (kind > 3) kind = 3;

  const char* extension = nullptr;
  if (strchr(fileNameOf(path), '.') == nullptr) {
    if (kind == 1) extension = ".TXT";
    if (kind == 2) extension = ".HEX";
  }
  if (extension != nullptr) {
    size_t length = strlen(path);
    if (length + strlen(extension) > static_cast<size_t>(kPathCapacity - 1)) {
      // The dialog may return 511 characters; with the extension the path would not fit.
      showMessage(kCannotWriteRecord);
      return 0;
    }
    memcpy(path + length, extension, strlen(extension) + 1);
  }

  // The user confirmed a new file: the running recording (if any) is written and closed first,
  // so its file is complete before the new one is created (which may be the same file).
  stopRecording();
  FileRef file = platformCreateFile(path);
  if (file == kNoFile) {
    showMessage(kCannotWriteRecord);
    return 0;
  }

  lockShared(recorderLock);
  recordFile = file;
  state.recordingKind = kind;
  clearScreen();
  recordCount = 0;
  // The title holds 256 characters: a longer file name is cut at the end.
  snprintf(workArea->scratchLine, kScratchCapacity, " %s    Recording to %s", programTitle,
           fileNameOf(path));
  updateTitle(TITLE_COMPOSED);
  recorderLock.unlock();
  return 1;
}

void captureBytes(const uint8_t* bytes, uint32_t count) {
  lockShared(recorderLock);
  if (state.recordingKind == 0 || count == 0) {
    recorderLock.unlock();
    return;
  }
  uint32_t room = kRecordCapacity - recordCount;
  uint32_t taken = count < room ? count : room;
  memcpy(workArea->recordBuffer + recordCount, bytes, taken);
  recordCount = static_cast<uint16_t>(recordCount + taken);
  bool ok = true;
  if (recordCount >= kRecordCapacity) ok = stopHeld();
  recorderLock.unlock();
  if (!ok) showMessage(kCannotWriteRecord);
}

void stopRecording() {
  lockShared(recorderLock);
  bool ok = stopHeld();
  recorderLock.unlock();
  if (!ok) showMessage(kCannotWriteRecord);
}
