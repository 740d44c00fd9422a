// The program's frame: the window class, the one main window, its window procedure and the
// exit sequence.
//
// Index
//   registerWindowClass  class "TALVO": icon 102, arrow cursor, COLOR_WINDOW + 1, menu 101
//   createMainWindow     window created (grown to show the whole grid when the screen has
//                        room), shown and painted blank, then start-up
//   windowProcedure      hands every message to the part that handles it
//   exitProgram          recording stopped, help released, port closed, a file send stopped and
//                        the session log written (endExtras), WorkArea, the paint's bitmap and
//                        the font released,
//                        quit posted; once only
//
// Window thread only. exitProgram is reached through WM_DESTROY (close box, the posted Exit,
// Alt+X, the reader's posted WM_DESTROY) and directly from showStartupFailure. Its first run
// clears ready and marks the program as ended; from then on the window procedure hands every
// message (a second WM_DESTROY, queued keys, a paint) to DefWindowProcA or drops it, so nothing
// touches the released WorkArea or font.
#pragma once

#include <windows.h>

// Nonzero (the class atom) on success, 0 on failure.
ATOM registerWindowClass();

// Copies programTitle into windowTitle, creates the main window (WM_CREATE runs onCreate) at
// the default position and size, grows it to show all 42 x 112 cells with the scroll bars,
// menu bar and frame when the work area has room for that (moving it back only as far as
// needed to stay on the screen), shows and paints it, takes mainMenu and runs startup; on a failed start shows the stage's
// message and runs exitProgram. Returns the window (also after a failed start: the message
// loop then ends at the quit message), or nullptr when the window could not be created.
HWND createMainWindow(int showCommand);

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The exit sequence; safe to reach any number of times, only the first does anything.
// Returns ready (0 afterwards), which no caller uses.
int exitProgram();

// 1 once exitProgram has run.
bool programEnded();
