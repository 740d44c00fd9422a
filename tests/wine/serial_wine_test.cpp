// The serial link under Wine, through the real Win32 code, against the test fixture's virtual
// COM ports. Run by serial_test.py: `serial_wine_test.exe <scenario> <sync directory>`.
//
// The program plays the terminal's window thread: it makes its own window (mainWindow), sets
// up a WorkArea and the grid, and drives openPort, closePort, reopenPort, applyModemLines and
// transmit, while the reader thread does the receiving. The Python side is the device at the
// other end of the line. They meet in steps: the program prints "STEP <name>" and waits
// (answering its window's messages) until the file <sync>/<name>.go exists; then it goes on.
// Checks print "FAIL ..." lines; the last line is "RESULT PASS" or "RESULT FAIL".
#include <windows.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform_win32.h"
#include "record/recorder.h"
#include "screen/grid.h"
#include "serial/line_settings.h"
#include "serial/port.h"
#include "serial/port_win32.h"
#include "serial/reconnect.h"
#include "serial/reconnect_win32.h"
#include "settings/settings.h"
#include "settings/work_area.h"
#include "strings/responses.h"

namespace {

std::string syncDir;
int failures = 0;

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
  fflush(stdout);
}

#define CHECK(condition, ...)                                   \
  do {                                                          \
    if (!(condition)) {                                         \
      ++failures;                                               \
      printf("FAIL line %d: %s: ", __LINE__, #condition);       \
      say(__VA_ARGS__);                                         \
    }                                                           \
  } while (0)

// Runs the window's messages for up to `ms` milliseconds or until `done` holds.
template <typename Done>
bool pumpUntil(Done done, DWORD ms) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (done()) return true;
    if (GetTickCount() - start >= ms) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void pump(DWORD ms) {
  pumpUntil([] { return false; }, ms);
}

bool goFileExists(const char* name) {
  std::string path = syncDir + "\\" + name + ".go";
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Announces a step and waits, answering messages, for the other side to finish its part.
void step(const char* name) {
  say("STEP %s", name);
  if (!pumpUntil([name] { return goFileExists(name); }, 120000)) {
    say("FAIL: no go for step %s", name);
    ++failures;
  }
}

// The same without answering any message: the reader stays stuck in whatever it sent us.
void stepWithoutMessages(const char* name) {
  say("STEP %s", name);
  DWORD start = GetTickCount();
  while (!goFileExists(name) && GetTickCount() - start < 120000) Sleep(10);
}

uint8_t pattern(uint32_t i) { return static_cast<uint8_t>((i * 7 + 3) & 0xFF); }

// ---- taps on what the reader hands on (linked with --wrap) ----

std::mutex tapLock;
std::vector<uint8_t> captured;       // every byte given to captureBytes, in order
std::vector<uint16_t> chunkSizes;    // the length of every chunk given to captureBytes
bool recordDialogAnswered = false;

}  // namespace

// The wrapped functions are C++ symbols: the linker's --wrap works on their mangled names.
void __wrap_captureBytes(const uint8_t* bytes, uint32_t count) asm("__wrap__Z12captureBytesPKhj");
void __real_captureBytesCpp(const uint8_t* bytes, uint32_t count) asm("__real__Z12captureBytesPKhj");
uint8_t __wrap_recordDialog(WindowRef owner, char* path) asm("__wrap__Z20platformRecordDialogPvPc");

void __wrap_captureBytes(const uint8_t* bytes, uint32_t count) {
  {
    std::lock_guard<std::mutex> hold(tapLock);
    captured.insert(captured.end(), bytes, bytes + count);
    chunkSizes.push_back(static_cast<uint16_t>(count));
  }
  __real_captureBytesCpp(bytes, count);
}

// The record dialog answers itself: kind 1 (raw) into <sync>\record.txt.
uint8_t __wrap_recordDialog(WindowRef, char* path) {
  std::string file = syncDir + "\\record.txt";
  snprintf(path, 513, "%s", file.c_str());
  recordDialogAnswered = true;
  return 1;
}

namespace {

// Set when WM_DESTROY reaches the window (the reader posts it after Cancel in its error box).
volatile LONG destroyPosted = 0;

LRESULT CALLBACK testWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY && window == mainWindow) {
    InterlockedExchange(&destroyPosted, 1);
    return 0;
  }
  // The window's share of reconnecting, as the program's window procedure hands it on.
  if (message == kPortLostMessage) {
    onPortLost(wParam);
    return 0;
  }
  if (message == WM_TIMER && wParam == kReconnectTimer) {
    onReconnectTimer();
    return 0;
  }
  if (message == WM_PAINT) {
    // Paint as the view does: a consistent copy of the grid, taken without waiting for a
    // reader that is itself waiting for this paint.
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    static uint8_t text[kScreenRows * kScreenCols], attributes[kScreenRows * kScreenCols];
    ScreenGrid cursor;
    copyGridRows(0, kScreenRows - 1, text, attributes, &cursor);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void setUpTerminal() {
  workArea = static_cast<WorkArea*>(calloc(1, sizeof(WorkArea)));
  applyDefaultSettings();
  settings.portIndex = 0;
  settings.baudRate = 9600;
  settings.displayMode = ASCII;
  settings.crlfExecute = 0;
  settings.stopOnError = 0;
  settings.dtrOn = 1;
  settings.rtsOn = 1;
  state.screenMode = ASCII;
  state.frozen = 0;
  state.recordingKind = 0;
  state.receivedCount = 0;
  state.transmittedCount = 0;
  state.errorCount = 0;
  viewMetrics.charWidth = 9;
  viewMetrics.lineHeight = 18;
  {
    std::lock_guard<std::mutex> hold(preparedStringsLock());
    rebuildMatchStates();
  }

  appInstance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass;
  memset(&windowClass, 0, sizeof windowClass);
  windowClass.lpfnWndProc = testWindowProcedure;
  windowClass.hInstance = appInstance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = "SerialWineTest";
  RegisterClassA(&windowClass);
  mainWindow = CreateWindowA("SerialWineTest", "serial wine test", WS_OVERLAPPEDWINDOW, 0, 0,
                             1040, 800, nullptr, nullptr, appInstance, nullptr);
  mainMenu = nullptr;
  ShowWindow(mainWindow, SW_SHOW);
  UpdateWindow(mainWindow);
  initialiseGrid();
  state.ready = 1;
}

void setAnswer(int pair, const char* r, const char* a) {
  lockShared(preparedStringsLock());
  memcpy(workArea->strings.r.slots[pair], r, strlen(r));
  workArea->strings.r.lengths[pair] = static_cast<uint8_t>(strlen(r));
  memcpy(workArea->strings.a.slots[pair], a, strlen(a));
  workArea->strings.a.lengths[pair] = static_cast<uint8_t>(strlen(a));
  rebuildMatchStates();
  preparedStringsLock().unlock();
}

int threadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) ++count;
  CloseHandle(snapshot);
  return count;
}

// The process's handles. GetProcessHandleCount answers 0 under Wine, so the count is taken
// from the system's handle table (NtQuerySystemInformation, SystemHandleInformation), which
// Wine keeps; GetProcessHandleCount is used where it gives an answer.
struct SystemHandleEntry {
  USHORT processId;
  USHORT creatorBackTraceIndex;
  UCHAR objectTypeIndex;
  UCHAR handleAttributes;
  USHORT handleValue;
  PVOID object;
  ULONG grantedAccess;
};
struct SystemHandleTable {
  ULONG count;
  SystemHandleEntry handles[1];
};

DWORD handleCount() {
  DWORD reported = 0;
  GetProcessHandleCount(GetCurrentProcess(), &reported);
  if (reported != 0) return reported;
  typedef LONG(WINAPI * QueryFn)(ULONG, PVOID, ULONG, PULONG);
  QueryFn query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  static std::vector<char> buffer(4 << 20);
  ULONG length = 0;
  if (query(16, buffer.data(), static_cast<ULONG>(buffer.size()), &length) != 0) return 0;
  const SystemHandleTable* table = reinterpret_cast<const SystemHandleTable*>(buffer.data());
  USHORT self = static_cast<USHORT>(GetCurrentProcessId());
  DWORD count = 0;
  for (ULONG i = 0; i < table->count; ++i)
    if (table->handles[i].processId == self) ++count;
  return count;
}

bool waitReceived(uint32_t count, DWORD ms = 30000) {
  return pumpUntil([count] { return state.receivedCount >= count; }, ms);
}

bool cellsMatch(int first, const std::vector<uint8_t>& bytes, uint8_t attribute) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t at = first + i;
    if (workArea->textPlane[at] != bytes[i] || workArea->attributePlane[at] != attribute) {
      say("cell %u holds %02X/%u, expected %02X/%u", static_cast<unsigned>(at),
          workArea->textPlane[at], workArea->attributePlane[at], bytes[i], attribute);
      return false;
    }
  }
  return true;
}

// ---- scenarios ----

// Bytes from the peer arrive complete, in order, counted, and on the grid as ATTR_RECEIVED.
void scenarioReceive() {
  CHECK(openPort(0) == 1, "COM1 did not open");
  step("opened");
  const uint32_t total = 3000;
  CHECK(waitReceived(total), "received %u of %u", state.receivedCount.load(), total);
  pump(300);
  CHECK(state.receivedCount == total, "received %u", state.receivedCount.load());
  std::vector<uint8_t> expected;
  for (uint32_t i = 0; i < total; ++i) expected.push_back(pattern(i));
  CHECK(cellsMatch(0, expected, ATTR_RECEIVED), "grid differs from what was sent");
  CHECK(grid.cursorRow == total / kScreenCols && grid.cursorColumn == total % kScreenCols,
        "cursor at %u,%u", grid.cursorRow, grid.cursorColumn);
  CHECK(state.transmittedCount == 0, "transmitted %u", state.transmittedCount.load());
  CHECK(closePort() == 1, "closePort");
}

// R1 = "AB" / A1 = "OK": one answer per completing chunk, which reaches the peer, is counted
// and shown in ATTR_SENT after the chunk.
void scenarioAnswer() {
  setAnswer(0, "AB", "OK");
  CHECK(openPort(0) == 1, "COM1 did not open");
  step("opened");
  step("exchanged");
  CHECK(state.receivedCount == 12, "received %u", state.receivedCount.load());
  CHECK(state.transmittedCount == 6, "transmitted %u", state.transmittedCount.load());
  const char* shown = "XABYOKXABYOKXABYOK";
  for (int i = 0; i < 18; ++i) {
    uint8_t attribute = (i % 6) >= 4 ? ATTR_SENT : ATTR_RECEIVED;
    CHECK(workArea->textPlane[i] == static_cast<uint8_t>(shown[i]) &&
              workArea->attributePlane[i] == attribute,
          "cell %d holds %c/%u", i, workArea->textPlane[i], workArea->attributePlane[i]);
  }
  // A typed key goes out through the same road: the caller's byte lives only in this call.
  {
    uint8_t key = 'k';
    transmit(&key, 1);
    key = 0;
  }
  uint8_t none = 0;
  transmit(&none, 0);  // a zero-length write, counting nothing
  CHECK(state.transmittedCount == 7, "transmitted %u", state.transmittedCount.load());
  step("typed");
  CHECK(closePort() == 1, "closePort");
  uint8_t lost = 'x';
  transmit(&lost, 1);  // no port: nothing leaves, nothing is counted
  CHECK(state.transmittedCount == 7, "counted a byte sent with no port open: %u",
        state.transmittedCount.load());
}

// DTR and RTS follow the settings after the opening and after applyModemLines.
void scenarioModem() {
  settings.dtrOn = 1;
  settings.rtsOn = 0;
  CHECK(openPort(0) == 1, "COM1 did not open");
  step("opened_dtr1_rts0");
  settings.dtrOn = 0;
  settings.rtsOn = 1;
  applyModemLines();
  step("applied_dtr0_rts1");
  settings.dtrOn = 1;
  settings.rtsOn = 1;
  applyModemLines();
  step("applied_dtr1_rts1");
  settings.dtrOn = 0;
  settings.rtsOn = 0;
  reopenPort();
  CHECK(portIsOpen(), "reopenPort left no port open");
  step("reopened_dtr0_rts0");
  CHECK(closePort() == 1, "closePort");
}

// The line settings reach the device at every reopening.
void scenarioLineSettings() {
  struct Case {
    uint32_t rate;
    uint8_t dataBitsIndex, parityIndex, stopBitsIndex;
    const char* name;
  };
  const Case cases[] = {
      {19200, 1, 2, 1, "19200_7_EVEN_2"},  {115200, 0, 0, 0, "115200_8_NONE_1"},
      {2400, 2, 1, 1, "2400_6_ODD_2"},     {300, 3, 3, 0, "300_5_MARK_1"},
      {57600, 0, 4, 0, "57600_8_SPACE_1"},
  };
  // The tested record lands on the DCB's own fields (its bit fields included), whatever
  // GetCommState put there.
  {
    DCB real;
    memset(&real, 0xFF, sizeof real);
    DeviceControlRecord record;
    memcpy(&record, &real, sizeof record);
    settings.baudRate = 4800;
    settings.dataBitsIndex = 1;
    settings.parityIndex = 2;
    settings.stopBitsIndex = 1;
    applyLineSettings(settings, &record);
    memcpy(&real, &record, sizeof real);
    CHECK(real.BaudRate == 4800 && real.ByteSize == 7 && real.Parity == EVENPARITY &&
              real.StopBits == TWOSTOPBITS && real.fBinary == 1 && real.fParity == 1,
          "line: %lu %u %u %u", real.BaudRate, real.ByteSize, real.Parity, real.StopBits);
    CHECK(real.fOutxCtsFlow == 0 && real.fOutxDsrFlow == 0 &&
              real.fDtrControl == DTR_CONTROL_DISABLE && real.fDsrSensitivity == 0 &&
              real.fTXContinueOnXoff == 0 && real.fOutX == 0 && real.fInX == 0 &&
              real.fErrorChar == 0 && real.fNull == 0 &&
              real.fRtsControl == RTS_CONTROL_DISABLE && real.fAbortOnError == 0 &&
              real.XonLim == 0 && real.XoffLim == 0 && real.XonChar == 0 && real.XoffChar == 0,
          "flags of the DCB");
    CHECK(real.fDummy2 == 0x1FFFF && real.wReserved == 0xFFFF && real.wReserved1 == 0xFFFF &&
              static_cast<uint8_t>(real.ErrorChar) == 0xFF &&
              static_cast<uint8_t>(real.EofChar) == 0xFF &&
              static_cast<uint8_t>(real.EvtChar) == 0xFF,
          "fields the link leaves alone were changed");
  }
  CHECK(openPort(0) == 1, "COM1 did not open");
  step("opened");
  for (const Case& c : cases) {
    settings.baudRate = c.rate;
    settings.dataBitsIndex = c.dataBitsIndex;
    settings.parityIndex = c.parityIndex;
    settings.stopBitsIndex = c.stopBitsIndex;
    reopenPort();
    CHECK(portIsOpen(), "reopenPort left no port open");
    DCB now;
    memset(&now, 0, sizeof now);
    now.DCBlength = sizeof now;
    GetCommState(portLink.portHandle, &now);
    CHECK(now.BaudRate == c.rate && now.ByteSize == 8 - c.dataBitsIndex &&
              now.Parity == c.parityIndex && now.StopBits == 2 * c.stopBitsIndex,
          "GetCommState: %lu %u %u %u", now.BaudRate, now.ByteSize, now.Parity, now.StopBits);
    CHECK(portLink.deviceControl.fBinary == 1 && portLink.deviceControl.fParity == 1 &&
              portLink.deviceControl.fDtrControl == DTR_CONTROL_DISABLE &&
              portLink.deviceControl.fRtsControl == RTS_CONTROL_DISABLE &&
              portLink.deviceControl.fOutX == 0 && portLink.deviceControl.fInX == 0 &&
              portLink.deviceControl.fOutxCtsFlow == 0 && portLink.deviceControl.fNull == 0,
          "device control flags");
    step(c.name);
  }
  CHECK(closePort() == 1, "closePort");
}

// A line error is counted with stopOnError 0; reception goes on.
void scenarioLineErrorCounted() {
  settings.stopOnError = 0;
  CHECK(openPort(0) == 1, "COM1 did not open");
  CHECK(state.errorCount == 0, "errorCount %u after opening", state.errorCount.load());
  step("opened");
  CHECK(pumpUntil([] { return state.errorCount >= 1; }, 20000), "no line error counted");
  pump(500);
  CHECK(state.errorCount == 1, "errorCount %u", state.errorCount.load());
  step("counted");
  CHECK(waitReceived(2), "received %u", state.receivedCount.load());
  CHECK(cellsMatch(0, {'h', 'i'}, ATTR_RECEIVED), "bytes after the error");
  CHECK(pumpUntil([] { return state.errorCount >= 2; }, 20000), "second error not counted");
  // An error that comes in one event with bytes: counted, and the bytes read at once (nothing
  // further arrives to fetch them later).
  step("with_bytes");
  CHECK(pumpUntil([] { return state.errorCount >= 3 && state.receivedCount >= 5; }, 10000),
        "error and bytes in one event: errorCount %u, received %u", state.errorCount.load(),
        state.receivedCount.load());
  CHECK(cellsMatch(2, {'x', 'y', 'z'}, ATTR_RECEIVED), "the bytes that came with the error");
  CHECK(state.errorCount == 3, "errorCount %u", state.errorCount.load());
  CHECK(closePort() == 1, "closePort");
}

HWND findErrorBox() {
  HWND box = FindWindowA("#32770", programTitle);
  return box && IsWindowVisible(box) ? box : nullptr;
}

// With stopOnError 1 the reader asks; Retry discards what was waiting and goes on, and
// errorCount stays as it was.
void scenarioLineErrorStops() {
  settings.stopOnError = 1;
  CHECK(openPort(0) == 1, "COM1 did not open");
  step("opened");
  HWND box = nullptr;
  CHECK(pumpUntil([&box] { return (box = findErrorBox()) != nullptr; }, 20000),
        "no error box");
  if (box) {
    char text[64] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    CHECK(strcmp(text, "Communication ERROR!!!") == 0, "box text %s", text);
    CHECK(GetDlgItem(box, IDRETRY) != nullptr && GetDlgItem(box, IDCANCEL) != nullptr,
          "Retry and Cancel buttons");
  }
  step("box_shown");  // the peer has sent bytes meanwhile; they wait in the queue
  CHECK(state.receivedCount == 0, "bytes read while the box was open: %u",
        state.receivedCount.load());
  if (box) PostMessageA(box, WM_COMMAND, IDRETRY, 0);
  CHECK(pumpUntil([] { return findErrorBox() == nullptr; }, 10000), "box still shown");
  pump(300);
  step("retried");
  CHECK(waitReceived(3), "received %u", state.receivedCount.load());
  pump(300);
  CHECK(state.receivedCount == 3, "received %u: purged bytes came through",
        state.receivedCount.load());
  CHECK(cellsMatch(0, {'o', 'k', '!'}, ATTR_RECEIVED), "the bytes after Retry");
  CHECK(state.errorCount == 0, "errorCount %u", state.errorCount.load());
  // Cancel: the reader asks the window thread to end the program (WM_DESTROY) and goes on.
  step("cancel_error");
  CHECK(pumpUntil([&box] { return (box = findErrorBox()) != nullptr; }, 20000),
        "no error box for Cancel");
  CHECK(destroyPosted == 0, "WM_DESTROY before the answer");
  if (box) PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
  CHECK(pumpUntil([] { return destroyPosted != 0; }, 10000), "Cancel posted no WM_DESTROY");
  CHECK(state.errorCount == 0, "errorCount %u after Cancel", state.errorCount.load());
  // The event after the box is taken as it comes, whatever it holds: here a received byte.
  step("after_cancel");
  CHECK(waitReceived(4), "received %u after Cancel", state.receivedCount.load());
  // Closing while the box is up and nobody answers it (a reopening, the exit): the close
  // answers it with Retry, without ending the program, and returns.
  step("second_error");
  CHECK(pumpUntil([&box] { return (box = findErrorBox()) != nullptr; }, 20000),
        "no second error box");
  InterlockedExchange(&destroyPosted, 0);
  DWORD closeStart = GetTickCount();
  CHECK(closePort() == 1, "closePort");
  DWORD closeSpent = GetTickCount() - closeStart;
  say("MEASURE closePort with the error box up: %lu ms", closeSpent);
  CHECK(closeSpent < 10000, "closePort took %lu ms with the error box up", closeSpent);
  CHECK(findErrorBox() == nullptr, "the error box is still up after the close");
  pump(300);
  CHECK(destroyPosted == 0, "the close answered the box with Cancel (the program would end)");
}

// Held by holdBoxCreation while the reader's message box is about to be made.
volatile LONG boxHeld = 0;

// A CBT hook on the reader thread: the first box the reader makes waits until closePort has
// begun (and has had its first look at the reader's boxes), so that the box comes up in the
// middle of the close, as it does when the device goes or the error comes just then.
LRESULT CALLBACK holdBoxCreation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && InterlockedCompareExchange(&boxHeld, 1, 0) == 0) {
    const char* name = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs->lpszClass;
    bool dialog = IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) == 0x8002
                                       : strcmp(name, "#32770") == 0;
    if (!dialog) {
      InterlockedExchange(&boxHeld, 0);
    } else {
      for (int i = 0; i < 2000 && !portLink.stopping; ++i) Sleep(5);
      Sleep(300);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Closes the port while the reader's box is being made: the close must answer the box that
// comes up after its first look (with Retry for the question) and end.
void closeWhileBoxComes(const char* what) {
  CHECK(pumpUntil([] { return boxHeld != 0; }, 20000), "the %s box was not made", what);
  DWORD closeStart = GetTickCount();
  CHECK(closePort() == 1, "closePort");
  DWORD closeSpent = GetTickCount() - closeStart;
  say("MEASURE closePort while the %s box comes up: %lu ms", what, closeSpent);
  CHECK(closeSpent < 10000, "closePort took %lu ms", closeSpent);
  CHECK(findErrorBox() == nullptr, "the %s box stayed after the close", what);
}

void scenarioLateBoxes() {
  settings.stopOnError = 1;
  CHECK(openPort(0) == 1, "COM1 did not open");
  HHOOK hook = SetWindowsHookExA(WH_CBT, holdBoxCreation, nullptr, portLink.readerThreadId);
  CHECK(hook != nullptr, "no hook");
  step("opened");  // a line error comes
  closeWhileBoxComes("error");
  pump(300);
  CHECK(destroyPosted == 0, "the close answered the error box with Cancel");
  if (hook) UnhookWindowsHookEx(hook);
  InterlockedExchange(&boxHeld, 0);
  CHECK(openPort(0) == 1, "COM1 did not open again");
  hook = SetWindowsHookExA(WH_CBT, holdBoxCreation, nullptr, portLink.readerThreadId);
  step("reopened");  // the device goes
  // No box for a lost device: the window thread closes the opening and waits for the device.
  CHECK(pumpUntil([] { return reconnectWaiting(); }, 20000), "the loss was not noticed");
  CHECK(!portIsOpen(), "the lost opening is still open");
  CHECK(boxHeld == 0 && findErrorBox() == nullptr, "a message box for the lost device");
  if (hook) UnhookWindowsHookEx(hook);
  // Closing (as the exit and minimising with release do) ends the waiting at once.
  CHECK(closePort() == 0, "closePort with the lost port waited for");
  CHECK(!reconnectWaiting(), "still waiting after closePort");
}

// openPort(16) and closePort() with none open return 0 and change nothing.
void scenarioNothingToDo() {
  state.errorCount = 2;  // the start-up stage code, which only a real opening clears
  DWORD handles = handleCount();
  int threads = threadCount();
  CHECK(openPort(16) == 0, "openPort(16)");
  CHECK(openPort(200) == 0, "openPort(200)");
  CHECK(closePort() == 0, "closePort with none open");
  CHECK(!portIsOpen(), "a port is open");
  CHECK(portLink.portHandle == INVALID_HANDLE_VALUE, "portHandle");
  CHECK(state.errorCount == 2, "errorCount %u", state.errorCount.load());
  CHECK(handleCount() == handles, "handles %lu -> %lu", handles, handleCount());
  CHECK(threadCount() == threads, "threads %d -> %d", threads, threadCount());
  // An absent port (COM2 points nowhere) and a port name Wine does not map (COM3 is mapped to
  // a missing path too) do not open into a working link... and the probe counts only COM1.
  CHECK(enumeratePorts() == 1, "enumeratePorts counted %u", enumeratePorts());
  CHECK(!portIsOpen(), "the probe left a port open");
  CHECK(closePort() == 0, "closePort after the probe");
  CHECK(handleCount() == handles, "handles after the probe %lu -> %lu", handles, handleCount());
}

// 200 reopenings leave the handle count and the thread count where they started.
void scenarioCycles() {
  CHECK(openPort(0) == 1, "COM1 did not open");
  pump(200);
  DWORD handles = handleCount();
  int threads = threadCount();
  CHECK(handles > 0, "no handle count to compare");
  say("MEASURE open: handles %lu threads %d", handles, threads);
  DWORD start = GetTickCount();
  for (int i = 0; i < 200; ++i) {
    reopenPort();
    if (!portIsOpen()) {
      CHECK(false, "reopen %d failed", i);
      break;
    }
  }
  DWORD spent = GetTickCount() - start;
  pump(200);
  say("MEASURE after 200 reopenings: handles %lu threads %d (%lu ms, %.2f ms each)",
      handleCount(), threadCount(), spent, spent / 200.0);
  CHECK(handleCount() == handles, "handles %lu -> %lu", handles, handleCount());
  CHECK(threadCount() == threads, "threads %d -> %d", threads, threadCount());
  step("cycled");  // the port still works after all that
  CHECK(waitReceived(5), "received %u", state.receivedCount.load());
  CHECK(closePort() == 1, "closePort");
}

// A 64 KiB burst reaches the recorder byte for byte; the recording (32768 bytes at most)
// holds its first 32768 bytes; the rest is still counted and shown.
void scenarioBurst() {
  CHECK(startRecording(mainWindow) == 1, "startRecording");
  CHECK(recordDialogAnswered, "the record dialog was not asked");
  CHECK(openPort(0) == 1, "COM1 did not open");
  step("opened");
  const uint32_t total = 65536;
  DWORD start = GetTickCount();
  CHECK(waitReceived(total, 120000), "received %u of %u", state.receivedCount.load(), total);
  DWORD spent = GetTickCount() - start;
  pump(300);
  say("MEASURE burst: %u bytes in %lu ms after the go", state.receivedCount.load(), spent);
  std::vector<uint8_t> expected;
  for (uint32_t i = 0; i < total; ++i) expected.push_back(pattern(i));
  {
    std::lock_guard<std::mutex> hold(tapLock);
    CHECK(captured.size() >= 32768, "the recorder got %u bytes", (unsigned)captured.size());
    // The recorder is handed chunks until it stops itself at 32768 bytes.
    CHECK(memcmp(captured.data(), expected.data(), captured.size() < total ? captured.size()
                                                                           : total) == 0,
          "bytes handed to the recorder differ");
    uint16_t largest = 0;
    for (uint16_t size : chunkSizes) largest = size > largest ? size : largest;
    CHECK(largest <= 257, "a chunk of %u bytes", largest);
    say("MEASURE chunks to the recorder: %u, largest %u", (unsigned)chunkSizes.size(), largest);
  }
  CHECK(state.recordingKind == 0, "the full buffer did not stop the recording");
  CHECK(state.receivedCount == total, "received %u", state.receivedCount.load());
  // The last lines of the grid hold the end of the burst.
  uint32_t shownCells = grid.cursorRow * kScreenCols + grid.cursorColumn;
  std::vector<uint8_t> tail(expected.end() - shownCells, expected.end());
  CHECK(cellsMatch(0, tail, ATTR_RECEIVED), "the end of the burst on the grid");
  std::string path = syncDir + "\\record.txt";
  FILE* file = fopen(path.c_str(), "rb");
  CHECK(file != nullptr, "no record file");
  if (file) {
    std::vector<uint8_t> recorded(70000);
    size_t got = fread(recorded.data(), 1, recorded.size(), file);
    fclose(file);
    CHECK(got == 32768, "record file of %u bytes", (unsigned)got);
    CHECK(memcmp(recorded.data(), expected.data(), 32768) == 0, "record file differs");
  }
  CHECK(closePort() == 1, "closePort");
}

// Every byte waiting is read before the thread waits again: 300 bytes that pile up while the
// reader is held (in UpdateWindow, waiting for this thread's paint) all arrive, without any
// further byte, in reads of at most 257.
void scenarioWaitingBytes() {
  settings.crlfExecute = 1;
  state.recordingKind = 0;
  CHECK(openPort(0) == 1, "COM1 did not open");
  step("opened");
  // Start a recording only to see the chunks through the recorder tap.
  CHECK(startRecording(mainWindow) == 1, "startRecording");
  {
    std::lock_guard<std::mutex> hold(tapLock);
    chunkSizes.clear();
  }
  state.receivedCount = 0;
  step("recording");
  stepWithoutMessages("piled_up");  // "\r" is stuck in UpdateWindow; 300 more bytes wait
  CHECK(waitReceived(301, 20000), "received %u of 301", state.receivedCount.load());
  pump(300);
  std::lock_guard<std::mutex> hold(tapLock);
  std::string sizes;
  uint32_t sum = 0;
  for (uint16_t size : chunkSizes) {
    sizes += std::to_string(size) + " ";
    sum += size;
    CHECK(size <= 257, "a chunk of %u", size);
  }
  say("MEASURE chunks: %s", sizes.c_str());
  CHECK(sum == 301, "chunks add up to %u", sum);
  stopRecording();
  CHECK(closePort() == 1, "closePort");
}

// Closing and reopening while a burst is being shown, line by line (each finished line makes
// the reader wait for this thread's paint), neither deadlocks nor loses the link.
void scenarioReopenDuringBurst() {
  settings.crlfExecute = 1;
  CHECK(openPort(0) == 1, "COM1 did not open");
  step("opened");
  CHECK(waitReceived(1), "the burst did not start");
  for (int i = 0; i < 60; ++i) {
    if (i % 10 == 0) clearScreen();  // keep the cursor above the bottom: every line paints
    reopenPort();
    CHECK(portIsOpen(), "reopen %d failed", i);
    pump(15);
  }
  uint32_t before = state.receivedCount;
  CHECK(pumpUntil([before] { return state.receivedCount > before; }, 20000),
        "nothing received after the reopenings");
  say("MEASURE received during the reopenings: %u", state.receivedCount.load());
  step("reopened");
  CHECK(closePort() == 1, "closePort");
}

// Transmits 4096-byte blocks of the pattern until a write stays in flight (the peer reads
// nothing), then three more, which queue. Returns false when the line never filled.
bool fillLine(uint32_t* handed) {
  std::vector<uint8_t> block(4096);
  auto send = [&block, handed] {
    for (size_t i = 0; i < block.size(); ++i) block[i] = pattern(*handed + i);
    transmit(block.data(), static_cast<uint16_t>(block.size()));
    *handed += static_cast<uint32_t>(block.size());
  };
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 60000) {
    send();
    if (portLink.writePending) {
      pump(300);
      if (portLink.writePending) break;
    }
  }
  if (!portLink.writePending) return false;
  DWORD queuedStart = GetTickCount();
  for (int i = 0; i < 3; ++i) send();
  DWORD spent = GetTickCount() - queuedStart;
  CHECK(spent < 5000, "transmit waited %lu ms for a full line", spent);
  return true;
}

// A device that takes nothing: a write stays in flight and more bytes queue behind it without
// anyone waiting. Only what completed writes transferred is counted. When the device takes
// bytes again, the write completes and the queue goes out with no further transmit (the reader
// waits for the write's event). With the line full again, closePort ends at once, cancelling
// the write, and the port opens again.
void scenarioWritePending() {
  CHECK(openPort(0) == 1, "COM1 did not open");
  step("opened");
  uint32_t handed = 0;
  CHECK(fillLine(&handed), "no write stayed in flight after %u bytes", handed);
  // Every block before the one in flight completed at once; that one and the three queued
  // behind it have not.
  CHECK(state.transmittedCount == handed - 4 * 4096, "%u of %u counted with a write in flight",
        state.transmittedCount.load(), handed);
  // The queue behind the write in flight: whole strings until it is full, never part of one.
  // 112-byte strings (an F-key string's size) fill it to the last 47 bytes; a string that no
  // longer fits is dropped whole, one of exactly the room left fills it, and then nothing fits.
  uint32_t room = transmitRoom();
  CHECK(room == kTransmitQueue - 3 * 4096, "room %u behind the write in flight with 12 KiB queued",
        room);
  std::vector<uint8_t> string(112);
  auto sendString = [&string, &handed](uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) string[i] = pattern(handed + i);
    transmit(string.data(), static_cast<uint16_t>(length));
    handed += length;
  };
  while (transmitRoom() >= 112) sendString(112);
  room = transmitRoom();
  CHECK(room == (kTransmitQueue - 3 * 4096) % 112, "room %u after the 112-byte strings", room);
  std::vector<uint8_t> foreign(112, 0xEE);  // none of these may reach the device
  transmit(foreign.data(), 112);
  CHECK(transmitRoom() == room, "a string too long for the room left took %u bytes",
        room - transmitRoom());
  sendString(room);
  CHECK(transmitRoom() == 0, "room %u after filling the queue exactly", transmitRoom());
  transmit(foreign.data(), 1);
  CHECK(transmitRoom() == 0, "room %u", transmitRoom());
  CHECK(portLink.writePending, "the write in flight ended while the queue was filled");
  say("HANDED %u", handed);
  step("stuck");  // the peer reads everything now
  CHECK(pumpUntil([handed] { return state.transmittedCount == handed; }, 30000),
        "%u of %u counted once the device took them", state.transmittedCount.load(), handed);
  CHECK(!portLink.writePending, "a write still in flight");
  step("drained");  // and stops reading again
  state.transmittedCount = 0;
  handed = 0;
  CHECK(fillLine(&handed), "no write stayed in flight the second time");
  uint32_t countedBefore = state.transmittedCount;
  DWORD closeStart = GetTickCount();
  CHECK(closePort() == 1, "closePort");
  DWORD closeSpent = GetTickCount() - closeStart;
  say("MEASURE closePort with a write in flight: %lu ms (%u bytes handed, %u counted before "
      "the close, %u after)", closeSpent, handed, countedBefore, state.transmittedCount.load());
  // Normally a few milliseconds: the cancelled write ends at once. A close that let the write
  // run out its grace (2 s) until the handle's closing ended it would fail here.
  CHECK(closeSpent < 1000, "closePort took %lu ms with a write in flight", closeSpent);
  CHECK(state.transmittedCount < handed - 3 * 4096, "queued bytes counted: %u of %u",
        state.transmittedCount.load(), handed);
  say("COUNTED %u", state.transmittedCount.load());
  step("closed");
  // The port opens again and works both ways.
  CHECK(openPort(0) == 1, "COM1 did not open again");
  step("reopened");
  CHECK(waitReceived(3), "received %u after reopening", state.receivedCount.load());
  uint8_t key = 'k';
  transmit(&key, 1);
  step("sent");
  CHECK(closePort() == 1, "closePort");
}

// Whether the list of records left to the system holds exactly `expected`, in any order.
bool abandonedAre(std::vector<PortRecords*> expected) {
  size_t count = 0;
  for (PortRecords* r = portLink.abandoned; r; r = r->nextAbandoned) {
    ++count;
    bool known = false;
    for (PortRecords* e : expected) known = known || e == r;
    if (!known) return false;
  }
  return count == expected.size();
}

// Records left to the system (a read or a write that had not ended when the opening closed)
// are released only once the event of what they were left with has fired, and then at the
// next close or opening; the events stand for the system's operations here.
void scenarioAbandonedRecords() {
  CHECK(openPort(0) == 1, "COM1 did not open");
  CHECK(closePort() == 1, "closePort");
  pump(100);
  DWORD handles = handleCount();
  PortRecords* left[2];
  for (int i = 0; i < 2; ++i) {
    left[i] = static_cast<PortRecords*>(calloc(1, sizeof(PortRecords)));
    left[i]->readOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    left[i]->writeOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    left[i]->readLeft = i == 0;   // a wait the system still holds
    left[i]->writeLeft = i == 1;  // a write the system still holds
    left[i]->nextAbandoned = portLink.abandoned;
    portLink.abandoned = left[i];
  }
  HANDLE readEvent = left[0]->readOverlapped.hEvent;
  HANDLE writeEvent = left[1]->writeOverlapped.hEvent;
  // The other event of each has fired long ago: only the operation left pending counts.
  SetEvent(left[0]->writeOverlapped.hEvent);
  SetEvent(left[1]->readOverlapped.hEvent);
  CHECK(openPort(0) == 1, "COM1 did not open with records left");
  CHECK(closePort() == 1, "closePort");
  CHECK(abandonedAre({left[0], left[1]}), "a record was released while the system held it");
  CHECK(handleCount() == handles + 4, "handles %lu, expected %lu", handleCount(), handles + 4);
  SetEvent(readEvent);  // the wait has ended
  CHECK(openPort(0) == 1, "COM1 did not open");
  CHECK(abandonedAre({left[1]}), "the record whose wait ended was not released at the opening");
  CHECK(closePort() == 1, "closePort");
  CHECK(abandonedAre({left[1]}), "the record with the write was released too early");
  SetEvent(writeEvent);  // the write has ended
  CHECK(openPort(0) == 1, "COM1 did not open");
  CHECK(closePort() == 1, "closePort");
  CHECK(abandonedAre({}), "a record was not released once its write ended");
  CHECK(handleCount() == handles, "handles %lu after, %lu before", handleCount(), handles);
}

// A count from the environment (the long runs of tests/soak.sh raise it), else `fallback`.
int countFromEnvironment(const char* name, int fallback) {
  char text[32] = "";
  if (GetEnvironmentVariableA(name, text, sizeof text) == 0) return fallback;
  int value = atoi(text);
  return value > 0 ? value : fallback;
}

// The device vanishes while the port is open (its pty pair ends) and a new one comes on the
// same path, again and again. Each time the reader notices and reports it, the window thread
// closes that opening and waits (the title says so), and the timer's tries open the port
// again once the device is back: by itself, every time. Handles and threads stay flat.
void scenarioVanishCycles() {
  const int cycles = countFromEnvironment("TALVO_SOAK_VANISHES", 100);
  const int warmUp = 3;  // Wine makes some objects on first use
  DWORD handles = 0;
  int threads = 0;
  DWORD fewestHandles = 0;
  int fewestThreads = 0;
  DWORD start = GetTickCount();
  DWORD noticed = 0;   // the time from the go (device gone) to the waiting, summed
  DWORD returned = 0;  // the time from the go (device back) to the open port, summed
  CHECK(openPort(0) == 1, "COM1 did not open");
  for (int i = 0; i < cycles && !failures; ++i) {
    if (i == warmUp) {
      pump(100);
      handles = fewestHandles = handleCount();
      threads = fewestThreads = threadCount();
      say("MEASURE after %d vanish-and-return cycles: handles %lu threads %d", warmUp, handles,
          threads);
      start = GetTickCount();
    }
    char name[32];
    snprintf(name, sizeof name, "open_%d", i);
    step(name);  // the device is gone now
    DWORD gone = GetTickCount();
    bool waiting = pumpUntil([] { return reconnectWaiting(); }, 20000);
    noticed += GetTickCount() - gone;
    CHECK(waiting, "the loss was not noticed in cycle %d", i);
    CHECK(!portIsOpen(), "the lost opening is still open in cycle %d", i);
    char title[160] = "";
    GetWindowTextA(mainWindow, title, sizeof title);
    CHECK(strstr(title, "COMM PORT LOST: waiting for COM1") != nullptr, "title %s", title);
    CHECK(findErrorBox() == nullptr, "a message box for the lost device in cycle %d", i);
    pump(300);  // a try or two while the device is absent
    CHECK(!portIsOpen() && reconnectWaiting(), "opened with the device gone in cycle %d", i);
    snprintf(name, sizeof name, "closed_%d", i);
    step(name);  // a new device is there
    DWORD back = GetTickCount();
    bool reopened = pumpUntil([] { return portIsOpen(); }, 10000);
    returned += GetTickCount() - back;
    CHECK(reopened, "the port did not open again by itself in cycle %d", i);
    CHECK(!reconnectWaiting(), "still waiting with the port open in cycle %d", i);
    if (i >= warmUp) {  // open, as at the end
      DWORD nowHandles = handleCount();
      int nowThreads = threadCount();
      fewestHandles = nowHandles < fewestHandles ? nowHandles : fewestHandles;
      fewestThreads = nowThreads < fewestThreads ? nowThreads : fewestThreads;
    }
  }
  pump(200);
  DWORD endHandles = handleCount();
  int endThreads = threadCount();
  say("MEASURE after %d vanish-and-return cycles: handles %lu threads %d (fewest %lu, %d; "
      "%.2f s a cycle, the loss noticed %.2f s after the device went and the port open "
      "%.2f s after it came back, on average)",
      cycles, endHandles, endThreads, fewestHandles, fewestThreads,
      (GetTickCount() - start) / 1000.0 / (cycles - warmUp), noticed / 1000.0 / cycles,
      returned / 1000.0 / cycles);
  // The same tolerance as the reopening test: Wine's own helpers come and go, and what Wine
  // makes once stays; a leak of one per cycle or per try would add far more. The port is open
  // at the end as it was at the start.
  CHECK(endHandles <= fewestHandles + 2, "handles %lu after, %lu at the start, fewest %lu",
        endHandles, handles, fewestHandles);
  CHECK(endThreads <= fewestThreads + 1, "threads %d after, %d at the start", endThreads,
        threads);
  // The loss is noticed within a second (docs/performance.md), and the port is open again
  // within about a try's interval of the device's return; on average, so that one slow look on
  // a loaded machine does not decide.
  CHECK(noticed / cycles < 1500, "the loss was noticed %lu ms after it on average",
        noticed / cycles);
  CHECK(returned / cycles < 1500, "the port opened %lu ms after the return on average",
        returned / cycles);
  // And the link still works.
  step("cycled");
  CHECK(waitReceived(3), "received %u after the cycles", state.receivedCount.load());
  CHECK(closePort() == 1, "closePort");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    say("usage: serial_wine_test <scenario> <sync directory>");
    return 2;
  }
  std::string scenario = argv[1];
  syncDir = argv[2];
  setUpTerminal();
  struct Entry {
    const char* name;
    void (*run)();
  };
  const Entry entries[] = {
      {"receive", scenarioReceive},       {"answer", scenarioAnswer},
      {"modem", scenarioModem},           {"line_settings", scenarioLineSettings},
      {"error_counted", scenarioLineErrorCounted},
      {"error_stops", scenarioLineErrorStops},
      {"nothing", scenarioNothingToDo},   {"cycles", scenarioCycles},
      {"burst", scenarioBurst},           {"waiting", scenarioWaitingBytes},
      {"reopen_burst", scenarioReopenDuringBurst},
      {"write_pending", scenarioWritePending},
      {"vanish_cycles", scenarioVanishCycles},
      {"abandoned", scenarioAbandonedRecords},
      {"late_boxes", scenarioLateBoxes},
  };
  bool found = false;
  for (const Entry& entry : entries) {
    if (scenario == entry.name) {
      entry.run();
      found = true;
    }
  }
  if (!found) {
    say("FAIL: no scenario %s", scenario.c_str());
    ++failures;
  }
  closePort();
  stopRecording();
  DestroyWindow(mainWindow);
  mainWindow = nullptr;
  state.ready = 0;
  free(workArea);
  workArea = nullptr;
  say("RESULT %s", failures ? "FAIL" : "PASS");
  return failures ? 1 : 0;
}
