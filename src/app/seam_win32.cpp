// The seam's Win32 side: the real calls behind the functions the core uses.
#include "app/platform_win32.h"
#include "platform/seam.h"
#include "settings/settings.h"

HINSTANCE appInstance = nullptr;
HWND mainWindow = nullptr;
HMENU mainMenu = nullptr;

WindowRef platformMainWindow() { return mainWindow; }

void platformInvalidateRect(WindowRef window, const PixelRect* rect) {
  if (rect == nullptr) {
    InvalidateRect(static_cast<HWND>(window), nullptr, FALSE);
    return;
  }
  RECT r = {rect->left, rect->top, rect->right, rect->bottom};
  InvalidateRect(static_cast<HWND>(window), &r, FALSE);
}

void platformInvalidateErase(WindowRef window) {
  InvalidateRect(static_cast<HWND>(window), nullptr, TRUE);
}

void platformUpdateWindow(WindowRef window) { UpdateWindow(static_cast<HWND>(window)); }

void platformSetCaretPos(int x, int y) { SetCaretPos(x, y); }

void platformSetWindowText(WindowRef window, const char* text) {
  SetWindowTextA(static_cast<HWND>(window), text);
}

int showMessage(const char* text) { return MessageBoxA(mainWindow, text, programTitle, MB_OK); }

uint32_t platformMilliseconds() {
  // The performance counter is read without a call into the server (GetTickCount's coarse
  // steps would make the pacing uneven).
  static const LONGLONG ticksPerMillisecond = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart >= 1000 ? frequency.QuadPart / 1000 : 1;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint32_t>(now.QuadPart / ticksPerMillisecond);
}

void platformWaitForLock() {
  DWORD windowThread = mainWindow ? GetWindowThreadProcessId(mainWindow, nullptr) : 0;
  if (windowThread != GetCurrentThreadId()) {
    Sleep(1);
    return;
  }
  // On the window thread: wait a moment for a message sent by another thread and answer it.
  // PeekMessage with PM_QS_SENDMESSAGE runs the pending sent messages (the reader's paint
  // request, its SetWindowText) and removes nothing from the posted queue.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_SENDMESSAGE);
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

const char* platformCommandLine() { return GetCommandLineA(); }

FileRef platformCreateFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? kNoFile : static_cast<FileRef>(file);
}

bool platformWriteFile(FileRef file, const void* bytes, uint32_t count) {
  if (file == kNoFile) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(static_cast<HANDLE>(file), bytes, count, &written, nullptr);
  return ok && written == count;
}

bool platformCloseFile(FileRef file) {
  if (file == kNoFile) return false;
  return CloseHandle(static_cast<HANDLE>(file)) != 0;
}

int32_t platformReadFilePrefix(const char* path, void* buffer, uint32_t capacity) {
  // Opening a device or a pipe under Wine neither blocks nor reads; the type says what it is.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION information;
  bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                 GetFileInformationByHandle(file, &information) &&
                 (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  uint32_t total = 0;
  while (regular && total < capacity) {
    DWORD got = 0;
    if (!ReadFile(file, static_cast<char*>(buffer) + total, capacity - total, &got, nullptr) ||
        got == 0) {
      break;
    }
    total += got;
  }
  CloseHandle(file);
  return regular ? static_cast<int32_t>(total) : -1;
}

void platformEndProgram() { SendMessageA(mainWindow, WM_DESTROY, 0, 0); }
