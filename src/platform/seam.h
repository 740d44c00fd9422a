// The seam between the platform-neutral core and the platform front ends.
//
// The core (settings, screen grid, strings, recorder, configuration) reaches the platform only
// through the plain functions declared here, and this header is the only thing the front ends
// know about each other. The Win32 layer (files ending in _win32.cpp) defines them with the real
// calls (SetWindowTextA, InvalidateRect, CreateFileA, ...); the native unit tests link a double
// that records every call (tests/support/fake_seam.h). Nothing here includes a platform header.
//
// Each module adds its calls under its own heading; edit this file by inserting, never rewrite it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

// A window as the core sees it: an HWND on Windows, any token in the tests.
typedef void* WindowRef;
// An open file as the core sees it: a HANDLE on Windows. kNoFile when there is none.
typedef void* FileRef;
#define kNoFile static_cast<FileRef>(nullptr)

struct PixelRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// ---- Window (screen grid, title line, messages) ----

// The main window, or null while it does not exist.
WindowRef platformMainWindow();
// InvalidateRect(window, rect, FALSE): rect null means the whole client area; never erases.
void platformInvalidateRect(WindowRef window, const PixelRect* rect);
// InvalidateRect(window, NULL, TRUE): the whole client area, background erased first.
void platformInvalidateErase(WindowRef window);
// UpdateWindow(window): any pending paint runs before the call returns.
void platformUpdateWindow(WindowRef window);
// SetCaretPos(x, y), client pixels.
void platformSetCaretPos(int x, int y);
// SetWindowText(window, text), `text` being UTF-8 (the titles are ASCII but for the name of a
// record file, which is path text, see below); the result is not used.
void platformSetWindowText(WindowRef window, const char* text);
// MessageBoxA(main window, text, programTitle, MB_OK): the program's showMessage.
int showMessage(const char* text);

// ---- Locks shared with the reader thread ----

// Called while a lock that the reader thread may hold is busy. On the window thread it answers
// the messages other threads are waiting on (the reader's UpdateWindow paint, its SetWindowText,
// the owner side of its message box) and returns; on any other thread it yields. The caller
// then tries the lock again. This is what keeps the window thread from waiting for a reader
// that is itself waiting for the window thread.
void platformWaitForLock();

// Takes `m` without ever blocking the window thread's message answering.
inline void lockShared(std::mutex& m) {
  while (!m.try_lock()) platformWaitForLock();
}

// ---- Files and process ----

// Path text: every path the core holds (configPath, workPath, the record file's path) and hands
// to these calls is UTF-8, whatever folder the program runs from. The Win32 side converts it
// for the wide calls (CreateFileW, _wfopen, the wide file dialogs), so a folder whose name the
// ANSI code page cannot spell (a Japanese one under a Western code page) works like any other.
// Only the pointer file keeps its 8-bit bytes in the ANSI code page where they fit
// (platformPathToAnsi below).

// The program's command line as one text (GetCommandLineW, as UTF-8).
const char* platformCommandLine();
// CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
// kNoFile on failure.
FileRef platformCreateFile(const char* path);
// fopen(path, mode) for the configuration file (_wfopen on Windows); null on failure.
FILE* platformOpenFile(const char* path, const char* mode);
// The bytes the pointer file has always held for `path`: on Windows its characters in the ANSI
// code page (WideCharToMultiByte CP_ACP, no best-fit substitutes). true when every character
// has its byte there and the bytes fit `capacity` with a NUL; false otherwise (the pointer
// file then holds the path as UTF-8 behind a UTF-8 mark). Elsewhere the bytes are the path's.
bool platformPathToAnsi(const char* path, char* out, size_t capacity);
// The path text for `bytes` read from a pointer file that has no UTF-8 mark: on Windows the
// ANSI code page's characters as UTF-8. false when the result does not fit `capacity` with a
// NUL. Elsewhere a copy.
bool platformPathFromAnsi(const char* bytes, char* out, size_t capacity);
// WriteFile, not overlapped; true only when every byte was written.
bool platformWriteFile(FileRef file, const void* bytes, uint32_t count);
// CloseHandle; true on success.
bool platformCloseFile(FileRef file);

// ---- Bounded file reading (settings/config_file.cpp, settings/config_path.cpp) ----

// Reads the start of the file at `path` into `buffer`: at most `capacity` bytes from offset 0,
// then closes it. Only a regular file is read: a device (/dev/zero, Z:\dev\urandom), a pipe or
// a folder is refused without a byte taken from it, so that nothing endless or blocking is ever
// waited on. Returns the number of bytes read (0..capacity), or -1 when the path cannot be
// opened or names no regular file. A caller that accepts N bytes asks for N + 1, to tell a file
// that fits from a longer one without reading the rest.
int32_t platformReadFilePrefix(const char* path, void* buffer, uint32_t capacity);

// ---- Record dialog (record/recorder.cpp) ----

// The wide save dialog (GetSaveFileNameW, path text in and out) for the recorder: owner
// `owner`; filters "Text files    (*.TXT)" *.TXT, "HEX files    (*.HEX)" *.HEX,
// "All files    (*.*)" *.* with index 1 selected; `path` is the file buffer (512 bytes and a
// NUL: in, the proposed name; out, the chosen path, at most 259 characters, all the dialog
// itself can hold, and 512 bytes); title "    FILE TO RECORD DATA"; OFN_EXPLORER (an existing
// file is replaced without a question). A typed path too long for the dialog or the buffer is
// refused inside it with "CANNOT WRITE RECORD FILE", the dialog staying open.
// Returns the filter index 1..3 the user confirmed with, 0 when cancelled or failed.
uint8_t platformRecordDialog(WindowRef owner, char* path);

// ---- Keyboard (input/keyboard.cpp) ----

// Alt+X: SendMessageA(main window, WM_DESTROY, 0, 0), which runs the exit sequence before it
// returns. The WorkArea has been released when this returns.
void platformEndProgram();

// ---- Clock (screen grid: pacing of the reader's repaint requests) ----

// Milliseconds from a monotonic clock (any origin; wraps after 49 days). Must not cost a round
// trip to the window system: the reader thread reads it for every run it puts on the screen.
uint32_t platformMilliseconds();

// ---- Configuration dialogs (settings/config_commands.cpp) ----

// The wide GetSaveFileNameW (forSave 1) or GetOpenFileNameW (forSave 0), path text in and out,
// on the OPENFILENAME record the record dialog also uses, every field filled: owner the main
// window; filters "Configuration files    (*.INI)" *.INI and "All files    (*.*)" *.* with
// index 1 selected; `path` is the file buffer (512 bytes and a NUL: in, the current
// configuration path, so the dialog proposes it, or its file name when it is longer than the
// dialog can hold; out, the chosen path, at most 259 characters and 512 bytes); title
// "    SAVE CONFIGURATION" or "    LOAD CONFIGURATION"; OFN_EXPLORER (no overwrite question,
// no existence check). A typed path too long for the dialog or the buffer is refused inside the
// dialog with "CANNOT WRITE CONFIGURATION FILE" (saving) or "ILLEGAL CONFIGURATION FILE"
// (loading), the dialog staying open.
// Returns the filter index 1..2 the user confirmed with, 0 when cancelled or failed.
uint8_t platformConfigurationDialog(int forSave, char* path);
// After a load through the dialog has been applied and the port reopened: the check marks of
// PORT, BAUD, DATA, CONTROL and DISPLAY show the settings now in force (in each group the
// setting's item checked and the rest cleared; DTR and RTS checked as dtrOn and rtsOn). An item
// that is grayed (an absent port) keeps its group as it was.
void platformShowSettingsInMenus();
