// The seam's Win32 side: the real calls behind the functions the core uses.
#include "app/platform_win32.h"

#include <cstdio>
#include <string>

#include "app/path_text_win32.h"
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
  SetWindowTextW(static_cast<HWND>(window), wideText(text).c_str());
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

const char* platformCommandLine() {
  // The ANSI command line spells a folder the code page cannot as question marks; the wide one
  // has every character. Read once: it does not change while the program runs.
  static const std::string line = textOfWide(GetCommandLineW());
  return line.c_str();
}

FileRef platformCreateFile(const char* path) {
  HANDLE file = CreateFileW(wideText(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? kNoFile : static_cast<FileRef>(file);
}

FILE* platformOpenFile(const char* path, const char* mode) {
  return _wfopen(wideText(path).c_str(), wideText(mode).c_str());
}

bool platformPathToAnsi(const char* path, char* out, size_t capacity) {
  std::wstring wide = wideText(path);
  if (GetACP() == CP_UTF8) {
    // A system whose ANSI code page is UTF-8 has spelled every path in UTF-8 all along.
    return WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out, static_cast<int>(capacity),
                               nullptr, nullptr) > 0;
  }
  BOOL substituted = FALSE;
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, out,
                                   static_cast<int>(capacity), nullptr, &substituted);
  return length > 0 && !substituted;
}

bool platformPathFromAnsi(const char* bytes, char* out, size_t capacity) {
  int length = MultiByteToWideChar(CP_ACP, 0, bytes, -1, nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes, -1, &wide[0], length);
  return WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out, static_cast<int>(capacity),
                             nullptr, nullptr) > 0;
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
  HANDLE file = CreateFileW(wideText(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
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
