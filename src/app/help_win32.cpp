// HELP "TALVO help": the help file, or the program's own help window.
#include "app/help_win32.h"

#include <string>

#include "app/platform_win32.h"
#include "app/resource.h"

namespace {

// The font of the help text, made at WM_INITDIALOG and deleted when the window goes.
HFONT helpFont = nullptr;

// Whether Talvo.hlp lies in the program's own folder. WinHelp looks for the name itself; this
// only decides whether there is anything for it to find.
bool helpFileBesideProgram() {
  char path[MAX_PATH + 16] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  char* slash = nullptr;
  for (char* c = path; *c; ++c)
    if (*c == '\\' || *c == '/') slash = c;
  char* name = slash ? slash + 1 : path;
  lstrcpyA(name, "Talvo.hlp");
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The help text: UTF-8 in resource 106, as wide characters for the edit control (the guide
// names glyphs such as the ones CR and LF show, outside any ANSI code page).
std::wstring helpText() {
  HRSRC found = FindResourceW(appInstance, MAKEINTRESOURCEW(IDR_HELP_TEXT),
                              MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return L"";
  HGLOBAL loaded = LoadResource(appInstance, found);
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  int size = static_cast<int>(SizeofResource(appInstance, found));
  if (!bytes || size <= 0) return L"";
  int count = MultiByteToWideChar(CP_UTF8, 0, bytes, size, nullptr, 0);
  std::wstring text(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes, size, &text[0], count);
  return text;
}

int CALLBACK noteFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// The first fixed-pitch face of the list that this system has, so that the tables line up;
// a face that is not there would be replaced by whatever the font mapper likes, perhaps a
// raster font without the glyphs the text uses.
HFONT makeHelpFont(HWND dialog) {
  static const wchar_t* const faces[] = {L"Consolas", L"Lucida Console", L"DejaVu Sans Mono",
                                         L"Liberation Mono", L"Courier New"};
  HDC dc = GetDC(dialog);
  const wchar_t* chosen = L"Courier New";
  for (const wchar_t* face : faces) {
    LOGFONTW wanted = {};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    EnumFontFamiliesExW(dc, &wanted, noteFace, reinterpret_cast<LPARAM>(&found), 0);
    if (found) {
      chosen = face;
      break;
    }
  }
  int height = -MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(dialog, dc);
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     FIXED_PITCH | FF_MODERN, chosen);
}

}  // namespace

INT_PTR CALLBACK helpDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND text = GetDlgItem(dialog, IDC_HELP_TEXT);
      helpFont = makeHelpFont(dialog);
      if (helpFont) SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(helpFont), FALSE);
      SetWindowTextW(text, helpText().c_str());
      // The text takes the keys, so that the arrows and Page Down scroll it; nothing is
      // selected.
      SetFocus(text);
      SendMessageW(text, EM_SETSEL, 0, 0);
      return FALSE;
    }
    case WM_COMMAND:
      // OK, Esc (IDCANCEL) and Enter end it.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 1);
      return TRUE;
    case WM_CLOSE:
      // The close box, and Esc in the multi-line text, which sends WM_CLOSE to the window.
      EndDialog(dialog, 1);
      return TRUE;
    case WM_DESTROY:
      if (helpFont) {
        DeleteObject(helpFont);
        helpFont = nullptr;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void showHelp(HWND window) {
  if (helpFileBesideProgram()) {
    // The help system shows the file's contents and reports a file it cannot read.
    WinHelpA(window, "Talvo.hlp", HELP_CONTENTS, 0);
    return;
  }
  DialogBoxParamW(appInstance, MAKEINTRESOURCEW(IDD_HELP), window, helpDialogProc, 0);
}
