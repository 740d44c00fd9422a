// The Win32 layer's shared handles. Only _win32.cpp files include this.
#pragma once

#include <windows.h>

extern HINSTANCE appInstance;  // the program's module: icon, menu and dialogs
extern HWND mainWindow;        // the one window; owner of every message box and dialog
extern HMENU mainMenu;         // its menu, taken after creation
