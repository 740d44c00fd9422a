/*
 * Stands in for the window system, the files and the dialogs by turning platform calls into data a
 * test can inspect. Window calls build a SeamCall and go through record(), which appends it to one
 * list under a mutex; calls() and take() read that list back, and operator== and describe() serve
 * the comparisons. File functions work on real files through stdio, with failures switched on by
 * variables in namespace fake. Dialogs answer from preset variables. TestWorkArea ties this
 * together: it allocates the shared workArea, sets known state and resets the fake variables
 * before and after each test.
 */
#include "support/fake_seam.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "screen/grid.h"

namespace {
// Guards recorded and lastText, so calls may arrive from several threads. It is not recursive: a
// function that holds it must not call another that takes it.
std::mutex callsLock;
std::vector<SeamCall> recorded;
// Kept apart from the list, so the text survives take() and is updated even while recording is
// off.
std::string lastText;
// Running total over all files since the last reset, not per file; failWriteAfter is measured
// against it.
long bytesWritten = 0;
// Only the address matters: it gives a distinct non-null window value.
int windowToken = 0;
}  // namespace

namespace fake {
WindowRef window = &windowToken;
std::function<void()> onUpdateWindow;
std::function<void()> onWaitForLock;
uint32_t milliseconds = 0;
bool recording = true;
std::string commandLine = "\"C:\\TOOLS\\TALVO.EXE\"";
bool failCreate = false;
long failWriteAfter = -1;
std::string recordDialogPath;
uint8_t recordDialogFilter = 0;
int recordDialogCalls = 0;
std::function<void()> onRecordDialog;
int endProgramCalls = 0;
int settingsShownCalls = 0;
std::string configDialogPath;
uint8_t configDialogFilter = 0;
int configDialogCalls = 0;
// -1 means no dialog has been shown yet, which a test can tell from both 0 (load) and 1 (save).
int configDialogForSave = -1;
std::string configDialogProposed;
std::function<void()> onConfigDialog;

void reset() {
  std::lock_guard<std::mutex> hold(callsLock);
  recorded.clear();
  lastText.clear();
  onUpdateWindow = nullptr;
  onWaitForLock = nullptr;
  milliseconds = 0;
  recording = true;
  commandLine = "\"C:\\TOOLS\\TALVO.EXE\"";
  failCreate = false;
  failWriteAfter = -1;
  bytesWritten = 0;
  recordDialogPath.clear();
  recordDialogFilter = 0;
  recordDialogCalls = 0;
  onRecordDialog = nullptr;
  endProgramCalls = 0;
  configDialogPath.clear();
  configDialogFilter = 0;
  configDialogCalls = 0;
  configDialogForSave = -1;
  configDialogProposed.clear();
  onConfigDialog = nullptr;
  settingsShownCalls = 0;
}

std::vector<SeamCall> calls() {
  std::lock_guard<std::mutex> hold(callsLock);
  return recorded;
}

std::vector<SeamCall> take() {
  std::lock_guard<std::mutex> hold(callsLock);
  std::vector<SeamCall> out;
  // Copying and emptying happen under one lock, so a call recorded by another thread lands either
  // in this result or in the next one, never in neither.
  out.swap(recorded);
  return out;
}

std::string windowText() {
  std::lock_guard<std::mutex> hold(callsLock);
  return lastText;
}
}  // namespace fake

static void record(SeamCall call) {
  std::lock_guard<std::mutex> hold(callsLock);
  if (call.kind == SeamCall::SET_TEXT) lastText = call.text;
  if (fake::recording) recorded.push_back(std::move(call));
}

// Compares only the fields that belong to the kind. Two whole-client invalidations are equal
// whatever their rect holds, and kinds without arguments are equal by kind alone.
bool SeamCall::operator==(const SeamCall& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case INVALIDATE:
      return wholeClient == o.wholeClient &&
             (wholeClient || (rect.left == o.rect.left && rect.top == o.rect.top &&
                              rect.right == o.rect.right && rect.bottom == o.rect.bottom));
    case SET_CARET:
      return x == o.x && y == o.y;
    case SET_TEXT:
    case MESSAGE:
      return text == o.text;
    default:
      return true;
  }
}

std::string describe(const SeamCall& c) {
  // Large enough for the longest number case: four 11-character values such as -2147483648 with
  // the name and punctuation take 59 characters. Texts of any length bypass it through
  // std::string.
  char buffer[96];
  switch (c.kind) {
    case SeamCall::INVALIDATE:
      if (c.wholeClient) return "invalidate(whole)";
      snprintf(buffer, sizeof buffer, "invalidate(%d,%d,%d,%d)", c.rect.left, c.rect.top,
               c.rect.right, c.rect.bottom);
      return buffer;
    case SeamCall::INVALIDATE_ERASE:
      return "invalidateErase(whole)";
    case SeamCall::UPDATE_WINDOW:
      return "updateWindow";
    case SeamCall::SET_CARET:
      snprintf(buffer, sizeof buffer, "caret(%d,%d)", c.x, c.y);
      return buffer;
    case SeamCall::SET_TEXT:
      return "setText(\"" + c.text + "\")";
    case SeamCall::MESSAGE:
      return "message(\"" + c.text + "\")";
  }
  return "?";
}

std::string describe(const std::vector<SeamCall>& calls) {
  std::string out;
  for (const SeamCall& c : calls) out += describe(c) + "\n";
  return out;
}

SeamCall invalidated(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  SeamCall c{SeamCall::INVALIDATE};
  c.rect = {left, top, right, bottom};
  return c;
}
SeamCall invalidatedWhole() {
  SeamCall c{SeamCall::INVALIDATE};
  c.wholeClient = true;
  return c;
}
SeamCall updated() { return SeamCall{SeamCall::UPDATE_WINDOW}; }
SeamCall caretAt(int x, int y) {
  SeamCall c{SeamCall::SET_CARET};
  c.x = x;
  c.y = y;
  return c;
}

// ---- the seam ----

WindowRef platformMainWindow() { return fake::window; }

void platformInvalidateRect(WindowRef, const PixelRect* rect) {
  SeamCall c{SeamCall::INVALIDATE};
  if (rect == nullptr) {
    c.wholeClient = true;
  } else {
    c.rect = *rect;
  }
  record(c);
}

void platformInvalidateErase(WindowRef) { record(SeamCall{SeamCall::INVALIDATE_ERASE}); }

void platformUpdateWindow(WindowRef) {
  record(SeamCall{SeamCall::UPDATE_WINDOW});
  // Runs after record() has released the lock, so the callback may itself call fake::calls() or
  // fake::take() and will find this update already in the list.
  if (fake::onUpdateWindow) fake::onUpdateWindow();
}

void platformSetCaretPos(int x, int y) { record(caretAt(x, y)); }

void platformSetWindowText(WindowRef, const char* text) {
  SeamCall c{SeamCall::SET_TEXT};
  c.text = text;
  record(c);
}

int showMessage(const char* text) {
  SeamCall c{SeamCall::MESSAGE};
  c.text = text;
  record(c);
  return 1;
}

uint32_t platformMilliseconds() { return fake::milliseconds; }

void platformWaitForLock() {
  if (fake::onWaitForLock) {
    fake::onWaitForLock();
  } else {
    // With no callback set, gives up the time slice so that the thread holding the lock can run.
    std::this_thread::yield();
  }
}

const char* platformCommandLine() { return fake::commandLine.c_str(); }

FileRef platformCreateFile(const char* path) {
  if (fake::failCreate) return kNoFile;
  FILE* file = fopen(path, "wb");
  return file;
}

int32_t platformReadFilePrefix(const char* path, void* buffer, uint32_t capacity) {
  // As the real one: a regular file only, and nothing read from anything else.
  struct stat info;
  // A missing file and a directory both give -1, whereas an empty regular file gives 0. A file
  // shorter than capacity gives its own length.
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return -1;
  size_t got = fread(buffer, 1, capacity, file);
  fclose(file);
  return static_cast<int32_t>(got);
}

FILE* platformOpenFile(const char* path, const char* mode) { return fopen(path, mode); }

// The double's ANSI code page is Latin-1: U+0000..U+00FF are one byte each, anything else has
// no byte, as the Japanese characters have none in a Western code page.
bool platformPathToAnsi(const char* path, char* out, size_t capacity) {
  size_t used = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p != 0; ++p) {
    unsigned code = *p;
    if (code >= 0x80) {
      // Accepts only a two-byte UTF-8 sequence. If the text ends after the lead byte, p[1] is the
      // terminating NUL, which fails the second test, so nothing past the end is read.
      if ((code & 0xE0) != 0xC0 || (p[1] & 0xC0) != 0x80) return false;
      // Joins five bits of the lead byte with six of the next: C3 A9 gives (3 << 6) | 0x29 = 0xE9,
      // which fits. C4 80 gives 0x100, which is refused below.
      code = ((code & 0x1F) << 6) | (p[1] & 0x3F);
      if (code > 0xFF) return false;
      ++p;
    }
    // Keeps one byte free for the NUL. On failure out may hold an unterminated part, so callers
    // must not use it.
    if (used + 1 >= capacity) return false;
    out[used++] = static_cast<char>(code);
  }
  out[used] = '\0';
  return true;
}

bool platformPathFromAnsi(const char* bytes, char* out, size_t capacity) {
  size_t used = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p != 0; ++p) {
    // Bytes from 0x80 up become two UTF-8 bytes, the reverse of platformPathToAnsi: E9 becomes C3
    // A9.
    size_t need = *p < 0x80 ? 1 : 2;
    if (used + need >= capacity) return false;
    if (need == 1) {
      out[used++] = static_cast<char>(*p);
    } else {
      out[used++] = static_cast<char>(0xC0 | (*p >> 6));
      out[used++] = static_cast<char>(0x80 | (*p & 0x3F));
    }
  }
  out[used] = '\0';
  return true;
}

bool platformWriteFile(FileRef file, const void* bytes, uint32_t count) {
  if (file == kNoFile) return false;
  // Refuses the whole block instead of writing part of it. With a limit of 10 and 8 bytes gone, a
  // block of 3 fails and leaves the total at 8, so a later block of 2 still succeeds.
  if (fake::failWriteAfter >= 0 && bytesWritten + static_cast<long>(count) > fake::failWriteAfter) {
    return false;
  }
  size_t written = fwrite(bytes, 1, count, static_cast<FILE*>(file));
  bytesWritten += static_cast<long>(written);
  return written == count;
}

bool platformCloseFile(FileRef file) {
  if (file == kNoFile) return false;
  return fclose(static_cast<FILE*>(file)) == 0;
}

uint8_t platformRecordDialog(WindowRef, char* path) {
  ++fake::recordDialogCalls;
  // Called before the filter and path are read, so the callback can still choose the answer or
  // cancel.
  if (fake::onRecordDialog) fake::onRecordDialog();
  if (fake::recordDialogFilter == 0) return 0;
  // The real dialog fills at most 512 characters of the buffer.
  size_t length = fake::recordDialogPath.size();
  // 511 characters plus the NUL make 512, so path must have room for that many bytes.
  if (length > 511) length = 511;
  memcpy(path, fake::recordDialogPath.data(), length);
  path[length] = '\0';
  return fake::recordDialogFilter;
}

void platformEndProgram() { ++fake::endProgramCalls; }

uint8_t platformConfigurationDialog(int forSave, char* path) {
  ++fake::configDialogCalls;
  fake::configDialogForSave = forSave;
  // Copied before the callback and the answer, both of which may overwrite the caller's buffer.
  fake::configDialogProposed = path;
  if (fake::onConfigDialog) fake::onConfigDialog();
  if (fake::configDialogFilter == 0) return 0;
  size_t length = fake::configDialogPath.size();
  if (length > 511) length = 511;
  memcpy(path, fake::configDialogPath.data(), length);
  path[length] = '\0';
  return fake::configDialogFilter;
}

void platformShowSettingsInMenus() { ++fake::settingsShownCalls; }

// ---- per-test WorkArea ----

TestWorkArea::TestWorkArea() {
  workArea = new WorkArea;
  memset(workArea, 0xCD, sizeof(WorkArea));
  fake::reset();
  viewMetrics = ViewMetrics{};
  viewMetrics.charWidth = 9;
  viewMetrics.lineHeight = 18;
  settings = TerminalSettings{};
  applyDefaultSettings();
  // Set after the defaults so that these values hold whatever the defaults are.
  settings.displayMode = HEX;
  settings.baudRate = 9600;
  state.screenMode = HEX;
  state.frozen = 0;
  state.recordingKind = 0;
  state.receivedCount = 0;
  state.transmittedCount = 0;
  state.errorCount = 0;
  initialiseGrid();
  // Raised last, once the grid, settings and counters are set; the destructor lowers it before
  // freeing the memory.
  state.ready = 1;
}

TestWorkArea::~TestWorkArea() {
  state.ready = 0;
  delete workArea;
  workArea = nullptr;
  // Also drops the callbacks, which may refer to local variables of the test that has just ended.
  fake::reset();
}
