// A small Windows helper for the end-to-end tests, run in the same Wine prefix as the program:
// it finds the program's main window (class "TALVO") and reads its menu or sends it messages.
//
//   talvo_probe menu                 one line per menu item (see printMenu), exit 0
//   talvo_probe command N            SendMessage WM_COMMAND N (returns when it has been handled)
//   talvo_probe post MSG [W [L [N]]] PostMessage MSG with wParam W, lParam L, N times (1)
//   talvo_probe posts MSG:W:L ...    PostMessage each of them, in order, at once (a window
//                                    gone after the first is not a failure)
//   talvo_probe send MSG [W [L]]     SendMessage likewise
//   talvo_probe popup P              screen rectangle of menu-bar item P: "left top right bottom"
//   talvo_probe focus SECONDS        shows a window of its own, takes the focus for SECONDS,
//                                    gives it back to the program's window and ends
//   talvo_probe client               the program window's client rectangle on the screen
//   talvo_probe cell                 "WIDTH HEIGHT": the cell the program's font request gives
//                                    here (average width; height plus external leading)
//   talvo_probe box [ok]             the text of the message box the program's window owns
//                                    (exit 1 when none shows); with ok, the box is answered OK
//   talvo_probe size W H             resizes the program's window to W x H pixels (frame
//                                    included), keeping its position
//   talvo_probe controls TITLE       for the top-level window captioned TITLE (any process),
//                                    one line per child window, see printControls
//   talvo_probe item TITLE ID        the state of control ID of that window, see printItem
//   talvo_probe wtext TITLE ID       the whole text of control ID of that window, as UTF-8
//   talvo_probe commands N ID...     SendMessage WM_COMMAND ID of the list in turn, N times in
//                                    all; exit 1 when one is not handled within 20 s
//   talvo_probe counts               "HANDLES THREADS" of the program's process
//   talvo_probe boxes                one line "CAPTION|TEXT" per message box the program shows
// Exit status 3 when the window is not found.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HWND findProgram() {
  for (int i = 0; i < 100; ++i) {
    HWND window = FindWindowA("TALVO", nullptr);
    if (window) return window;
    Sleep(100);
  }
  return nullptr;
}

// "P.Q id=N state=S type=T text" for each popup item, "P id=N state=S type=T sub=0|1 text" for
// the menu bar itself.
int printMenu(HWND window) {
  HMENU bar = GetMenu(window);
  if (!bar) {
    printf("no menu\n");
    return 4;
  }
  int count = GetMenuItemCount(bar);
  for (int p = 0; p < count; ++p) {
    char text[256] = {};
    MENUITEMINFOA item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
    item.dwTypeData = text;
    item.cch = sizeof text - 1;
    if (!GetMenuItemInfoA(bar, p, TRUE, &item)) {
      printf("%d unreadable\n", p);
      continue;
    }
    printf("%d id=%u state=%u type=%u sub=%d %s\n", p, item.wID, item.fState, item.fType,
           item.hSubMenu ? 1 : 0, text);
    if (!item.hSubMenu) continue;
    int items = GetMenuItemCount(item.hSubMenu);
    for (int q = 0; q < items; ++q) {
      char itemText[256] = {};
      MENUITEMINFOA sub = {};
      sub.cbSize = sizeof sub;
      sub.fMask = MIIM_STATE | MIIM_ID | MIIM_TYPE;
      sub.dwTypeData = itemText;
      sub.cch = sizeof itemText - 1;
      if (!GetMenuItemInfoA(item.hSubMenu, q, TRUE, &sub)) {
        printf("%d.%d unreadable\n", p, q);
        continue;
      }
      printf("%d.%d id=%u state=%u type=%u %s\n", p, q, sub.wID, sub.fState, sub.fType,
             itemText);
    }
  }
  return 0;
}

LRESULT CALLBACK focusProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

int takeFocus(HWND program, int seconds) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = focusProcedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TALVOPROBE";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "TALVOPROBE", "probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  SetForegroundWindow(window);
  SetFocus(window);
  printf("focused\n");
  fflush(stdout);
  DWORD end = GetTickCount() + seconds * 1000;
  MSG message;
  while (GetTickCount() < end) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(20);
  }
  SetForegroundWindow(program);
  DestroyWindow(window);
  return 0;
}

struct BoxSearch {
  HWND owner;
  HWND box;
};

BOOL CALLBACK findBox(HWND candidate, LPARAM parameter) {
  BoxSearch* search = reinterpret_cast<BoxSearch*>(parameter);
  char name[16] = {};
  GetClassNameA(candidate, name, sizeof name);
  if (strcmp(name, "#32770") != 0 || !IsWindowVisible(candidate)) return TRUE;
  if (GetWindow(candidate, GW_OWNER) != search->owner) return TRUE;
  search->box = candidate;
  return FALSE;
}

// A message box's text is its static control with the id 0xFFFF.
int messageBox(HWND window, bool answer) {
  BoxSearch search = {window, nullptr};
  EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
  if (!search.box) {
    printf("no box\n");
    return 1;
  }
  char text[512] = {};
  GetDlgItemTextA(search.box, 0xFFFF, text, sizeof text);
  printf("%s\n", text);
  if (answer) PostMessageA(search.box, WM_COMMAND, IDOK, 0);
  return 0;
}

// The window's text as the window itself gives it (WM_GETTEXT; GetWindowTextA would only read
// the caption stored for a window of another process, never an edit field's contents).
void textOf(HWND window, char* text, int size) {
  DWORD_PTR result = 0;
  text[0] = '\0';
  SendMessageTimeoutA(window, WM_GETTEXT, size, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                      &result);
  text[size - 1] = '\0';
}

BOOL CALLBACK printControl(HWND child, LPARAM) {
  char className[64] = {};
  GetClassNameA(child, className, sizeof className);
  // Room for the longest name a file dialog's field is typed full with.
  char text[1024] = {};
  textOf(child, text, sizeof text);
  // One line per control, whatever its text (a multi-line edit's holds line ends).
  for (char* c = text; *c; ++c)
    if (*c == '\r' || *c == '\n') *c = ' ';
  RECT r = {};
  GetWindowRect(child, &r);
  printf("%s %d %ld %ld %ld %ld %d %s\n", className, GetDlgCtrlID(child), r.left, r.top, r.right,
         r.bottom, IsWindowVisible(child) ? 1 : 0, text);
  return TRUE;
}

// Waits up to 10 s for a visible top-level window captioned `title`.
HWND findTitled(const char* title) {
  for (int i = 0; i < 100; ++i) {
    HWND window = FindWindowA(nullptr, title);
    if (window && IsWindowVisible(window)) return window;
    Sleep(100);
  }
  return nullptr;
}

// "CLASS ID LEFT TOP RIGHT BOTTOM VISIBLE TEXT" for every child (screen pixels); the first line
// is the window itself with id 0.
int printControls(const char* title) {
  HWND window = findTitled(title);
  if (!window) {
    printf("no window\n");
    return 3;
  }
  printControl(window, 0);
  EnumChildWindows(window, printControl, 0);
  return 0;
}

// Control `id` of the window captioned `title` into *item: 0, or the exit status after saying
// what is missing (3 no window, 4 no such control).
int findItem(const char* title, int id, HWND* item) {
  HWND window = findTitled(title);
  if (!window) {
    printf("no window\n");
    return 3;
  }
  *item = GetDlgItem(window, id);
  if (!*item) {
    printf("no item\n");
    return 4;
  }
  return 0;
}

// "check=N cursel=N count=N item0=TEXT text=TEXT": the button check state, the combo or list
// box selection and item count, the list box's first line, the window text.
int printItem(const char* title, int id) {
  HWND item = nullptr;
  if (int failed = findItem(title, id, &item)) return failed;
  char className[64] = {};
  GetClassNameA(item, className, sizeof className);
  char text[256] = {};
  textOf(item, text, sizeof text);
  char first[256] = {};
  LRESULT check = SendMessageA(item, BM_GETCHECK, 0, 0);
  LRESULT selected = -1;
  LRESULT count = -1;
  if (lstrcmpiA(className, "ListBox") == 0) {
    count = SendMessageA(item, LB_GETCOUNT, 0, 0);
    // Read as wide text: between processes Wine hands LB_GETTEXT's ANSI form the wide
    // characters unconverted, so an ANSI read shows only the first character ("1" for 123456).
    WCHAR line[256] = {};
    if (count > 0 && SendMessageW(item, LB_GETTEXTLEN, 0, 0) < 255) {
      SendMessageW(item, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
      WideCharToMultiByte(CP_UTF8, 0, line, -1, first, sizeof first, nullptr, nullptr);
    }
  } else if (lstrcmpiA(className, "ComboBox") == 0) {
    selected = SendMessageA(item, CB_GETCURSEL, 0, 0);
    count = SendMessageA(item, CB_GETCOUNT, 0, 0);
  }
  printf("check=%ld cursel=%ld count=%ld item0=%s\ntext=%s\n", static_cast<long>(check),
         static_cast<long>(selected), static_cast<long>(count), first, text);
  return 0;
}

// The whole text of a control, read as wide characters and printed as UTF-8 bytes.
int printWideText(const char* title, int id) {
  HWND item = nullptr;
  if (int failed = findItem(title, id, &item)) return failed;
  DWORD_PTR length = 0;
  SendMessageTimeoutW(item, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length);
  wchar_t* text = static_cast<wchar_t*>(calloc(length + 1, sizeof(wchar_t)));
  DWORD_PTR got = 0;
  SendMessageTimeoutW(item, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                      5000, &got);
  int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(got), nullptr, 0, nullptr,
                                 nullptr);
  char* bytes = static_cast<char*>(calloc(static_cast<size_t>(size) + 1, 1));
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(got), bytes, size, nullptr, nullptr);
  _setmode(_fileno(stdout), _O_BINARY);  // the text's own CR LF, not CR CR LF
  fwrite(bytes, 1, static_cast<size_t>(size), stdout);
  free(bytes);
  free(text);
  return 0;
}

// The handles of a process. GetProcessHandleCount answers 0 under Wine, so they are counted in
// the system's handle table (NtQuerySystemInformation, SystemHandleInformation), which Wine
// keeps.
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

long handleCount(DWORD process) {
  typedef LONG(WINAPI * QueryFn)(ULONG, PVOID, ULONG, PULONG);
  QueryFn query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  static char buffer[8 << 20];
  ULONG length = 0;
  if (query(16, buffer, sizeof buffer, &length) != 0) return -1;
  const SystemHandleTable* table = reinterpret_cast<const SystemHandleTable*>(buffer);
  long count = 0;
  for (ULONG i = 0; i < table->count; ++i)
    if (table->handles[i].processId == static_cast<USHORT>(process)) ++count;
  return count;
}

long threadCount(DWORD process) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  long count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == process) ++count;
  CloseHandle(snapshot);
  return count;
}

// Prints the caption and text of each visible dialog (message boxes among them) of a process.
BOOL CALLBACK printBox(HWND window, LPARAM process) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char kind[64] = {};
  GetClassNameA(window, kind, sizeof kind);
  if (owner != static_cast<DWORD>(process) || strcmp(kind, "#32770") != 0 ||
      !IsWindowVisible(window))
    return TRUE;
  char caption[256] = {};
  char text[256] = {};
  GetWindowTextA(window, caption, sizeof caption);
  GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
  printf("%s|%s\n", caption, text);
  return TRUE;
}

}  // namespace

// The same request as the program's screen font, measured the same way.
int printCell() {
  LOGFONTA request = {};
  request.lfHeight = 17;
  request.lfWeight = 600;
  request.lfCharSet = OEM_CHARSET;
  request.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  HFONT font = CreateFontIndirectA(&request);
  HDC dc = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font);
  TEXTMETRICA metrics = {};
  GetTextMetricsA(dc, &metrics);
  char face[LF_FACESIZE] = {};
  GetTextFaceA(dc, sizeof face, face);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  printf("%ld %ld %d %s\n", metrics.tmAveCharWidth, metrics.tmHeight + metrics.tmExternalLeading,
         metrics.tmCharSet, face);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (strcmp(argv[1], "cell") == 0) return printCell();
  if (strcmp(argv[1], "controls") == 0 && argc > 2) return printControls(argv[2]);
  if (strcmp(argv[1], "item") == 0 && argc > 3) return printItem(argv[2], atoi(argv[3]));
  if (strcmp(argv[1], "wtext") == 0 && argc > 3) return printWideText(argv[2], atoi(argv[3]));
  HWND window = findProgram();
  if (!window) {
    printf("no window\n");
    return 3;
  }
  const char* command = argv[1];
  auto number = [&](int i) -> UINT_PTR {
    return argc > i ? static_cast<UINT_PTR>(strtoul(argv[i], nullptr, 0)) : 0;
  };
  if (strcmp(command, "menu") == 0) return printMenu(window);
  if (strcmp(command, "command") == 0) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, WM_COMMAND, number(2), 0, SMTO_NORMAL, 30000, &result);
    return 0;
  }
  if (strcmp(command, "post") == 0) {
    UINT_PTR times = argc > 5 ? number(5) : 1;
    for (UINT_PTR i = 0; i < times; ++i) {
      if (!PostMessageA(window, static_cast<UINT>(number(2)), number(3), number(4))) return 1;
    }
    return 0;
  }
  if (strcmp(command, "posts") == 0) {
    for (int i = 2; i < argc; ++i) {
      char* end = nullptr;
      UINT message = static_cast<UINT>(strtoul(argv[i], &end, 0));
      WPARAM w = *end == ':' ? strtoul(end + 1, &end, 0) : 0;
      LPARAM l = *end == ':' ? strtol(end + 1, &end, 0) : 0;
      if (PostMessageA(window, message, w, l)) continue;
      // A program that has already handled an earlier message of the list (a WM_DESTROY) may
      // have ended before the rest is posted: that is not a failure of the posting.
      if (i > 2 && !IsWindow(window)) return 0;
      return 1;
    }
    return 0;
  }
  if (strcmp(command, "send") == 0) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, static_cast<UINT>(number(2)), number(3), number(4), SMTO_NORMAL,
                        30000, &result);
    return 0;
  }
  if (strcmp(command, "popup") == 0) {
    RECT r = {};
    if (!GetMenuItemRect(window, GetMenu(window), static_cast<UINT>(number(2)), &r)) return 1;
    printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    return 0;
  }
  if (strcmp(command, "client") == 0) {
    RECT r = {};
    GetClientRect(window, &r);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    printf("%ld %ld %ld %ld\n", origin.x, origin.y, origin.x + r.right, origin.y + r.bottom);
    return 0;
  }
  if (strcmp(command, "box") == 0) {
    return messageBox(window, argc > 2 && strcmp(argv[2], "ok") == 0);
  }
  if (strcmp(command, "size") == 0) {
    if (!SetWindowPos(window, nullptr, 0, 0, static_cast<int>(number(2)),
                      static_cast<int>(number(3)), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return 1;
    }
    return 0;
  }
  if (strcmp(command, "commands") == 0) {
    UINT_PTR times = number(2);
    int ids = argc - 3;
    for (UINT_PTR i = 0; ids > 0 && i < times; ++i) {
      DWORD_PTR result = 0;
      if (!SendMessageTimeoutA(window, WM_COMMAND, number(3 + static_cast<int>(i % ids)), 0,
                               SMTO_NORMAL, 20000, &result)) {
        printf("command %u of %u not handled\n", static_cast<unsigned>(i + 1),
               static_cast<unsigned>(times));
        return 1;
      }
    }
    return 0;
  }
  if (strcmp(command, "counts") == 0) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    printf("%ld %ld\n", handleCount(process), threadCount(process));
    return 0;
  }
  if (strcmp(command, "boxes") == 0) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    EnumWindows(printBox, static_cast<LPARAM>(process));
    return 0;
  }
  if (strcmp(command, "focus") == 0) return takeFocus(window, static_cast<int>(number(2)));
  return 2;
}
