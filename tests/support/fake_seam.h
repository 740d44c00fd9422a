// The test double of the platform seam: it records every window call with its arguments,
// writes files for real (so tests read back exact bytes), and lets a test inject failures or
// run code inside UpdateWindow.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "settings/work_area.h"

struct SeamCall {
  enum Kind { INVALIDATE, INVALIDATE_ERASE, UPDATE_WINDOW, SET_CARET, SET_TEXT, MESSAGE } kind;
  bool wholeClient = false;  // INVALIDATE with no rectangle
  PixelRect rect{};          // INVALIDATE with a rectangle
  int x = 0, y = 0;          // SET_CARET
  std::string text;          // SET_TEXT, MESSAGE

  bool operator==(const SeamCall& other) const;
};

std::string describe(const SeamCall& call);
std::string describe(const std::vector<SeamCall>& calls);

// Constructors for expected calls.
SeamCall invalidated(int32_t left, int32_t top, int32_t right, int32_t bottom);
SeamCall invalidatedWhole();
SeamCall updated();
SeamCall caretAt(int x, int y);

namespace fake {
// The token the double hands out as the main window.
extern WindowRef window;
// Forget the recorded calls and restore every knob to its default.
void reset();
// The calls recorded since the last reset or take, in order; take() also forgets them.
std::vector<SeamCall> calls();
std::vector<SeamCall> take();
// The last text set with platformSetWindowText ("" when none).
std::string windowText();
// Run inside platformUpdateWindow / platformWaitForLock, when set.
extern std::function<void()> onUpdateWindow;
extern std::function<void()> onWaitForLock;
// What platformMilliseconds returns (the test moves the clock itself).
extern uint32_t milliseconds;
// Whether calls are recorded (a two-thread stress test turns it off).
extern bool recording;
// What platformCommandLine returns.
extern std::string commandLine;
// File failures: creation refused; writes fail once this many bytes have gone (-1: never).
extern bool failCreate;
extern long failWriteAfter;
// The record dialog: what the user confirms (path and filter index 1..3; 0 cancels), how often
// it was shown, and code run when it opens (before the path is handed back).
extern std::string recordDialogPath;
extern uint8_t recordDialogFilter;
extern int recordDialogCalls;
extern std::function<void()> onRecordDialog;
// platformEndProgram (Alt+X): how often it was called.
extern int endProgramCalls;
// The configuration dialogs likewise: what the user confirms (a path and filter 1..2; 0
// cancels), how often one was shown, whether the last was the save dialog, the path it was
// opened with, and code run when it opens.
extern std::string configDialogPath;
extern uint8_t configDialogFilter;
extern int configDialogCalls;
extern int configDialogForSave;
extern std::string configDialogProposed;
extern std::function<void()> onConfigDialog;
// platformShowSettingsInMenus: how often it was called.
extern int settingsShownCalls;
}  // namespace fake

// A WorkArea of its own for each test, filled with junk so that reading a field before its
// owner initialised it shows up; the grid initialised, the defaults applied, ready = 1.
struct TestWorkArea {
  TestWorkArea();
  ~TestWorkArea();
  TestWorkArea(const TestWorkArea&) = delete;
  TestWorkArea& operator=(const TestWorkArea&) = delete;
};
