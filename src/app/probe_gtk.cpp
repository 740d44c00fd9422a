// The test channel of the native program. With TALVO_PROBE naming a path, the program listens
// there on a Unix socket; each connection carries one request line and gets the answer, then
// the program closes it. The verbs and their answers are those of the Win32 tests' probe
// (tests/e2e/probe.cpp), so one harness drives either program:
//
//   menu              "P id=N state=S type=T sub=0|1 text" per bar item, "P.Q id=N state=S
//                     type=T text" per popup item (state 8 checked, 3 grayed; type 2048 a
//                     separator), as GetMenuItemInfoA reports them
//   command N         runs menu command N; answers once it has been handled (a dialog it
//                     opens has ended)
//   commands N ID...  runs the commands of the list in turn, N in all, the window's pending
//                     events handled between two (as between two sent WM_COMMAND); status 1
//                     and "command K of N not handled" when one is unknown
//   post 273 N        the same command, answered at once (WM_COMMAND posted); post 16 closes
//                     the window (WM_CLOSE), post 2 runs the exit sequence (WM_DESTROY)
//   box [ok]          the text of the top message box (exit 1 and "no box" when none); with
//                     ok it is answered OK
//   boxes             "CAPTION|TEXT" per message box shown
//   counts            "DESCRIPTORS THREADS" of the process
//   client            the grid's visible rectangle on the screen: "left top right bottom"
//   cell              "WIDTH HEIGHT 0 FAMILY": the cell of the grid font
//   size W H          the window resized to W x H
//   title             the window's title
//   cells             the grid (view_gtk.cpp describeCells)
//   popup             the right-click menu shown now: "left top right bottom sensitive label"
//                     per item ("-" the separator); status 1 when none is shown
//   controls TITLE    one line per control of the dialog captioned TITLE: "KIND NAME left top
//                     right bottom check label" (check: a check box's state, a ComboBox's
//                     chosen index, else -1)
//   menubar, menuitems P, posts M:W:L..., text TITLE, scrollbars
//                     the menu bar and its open popup as the widgets show them, messages
//                     queued in turn, a window's text view, the grid's scroll bars
//                     (answerMenusAndView)
//
// The first line of every answer is "status N" (0 done, 1 not found or refused, 2 unknown
// request); the answer proper follows. Off unless the variable is set: the program then opens
// no socket.
#include <gio/gunixsocketaddress.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/menu_table.h"
#include "app/platform_gtk.h"
#include "screen/grid.h"

namespace {

GSocketService* service = nullptr;

struct Request {
  GSocketConnection* connection;
  gchar* line;
};

int countEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

void describeMenu(GString* out) {
  for (int p = 0; p < kMenuBarCount; ++p) {
    const MenuPopup& popup = kMenuBar[p];
    g_string_append_printf(out, "%d id=%u state=0 type=0 sub=%d %s\n", p,
                           popup.items ? 0u : popup.command, popup.items ? 1 : 0, popup.title);
    for (int q = 0; q < popup.count; ++q) {
      const MenuEntry& entry = popup.items[q];
      unsigned stateBits = 0;
      if (menuState[p][q] & MENU_CHECKED) stateBits |= 8;
      if (menuState[p][q] & MENU_GRAYED) stateBits |= 3;
      const char* text = entry.id == 0 ? "" : (p == 1 ? portItemLabel(q) : entry.text);
      g_string_append_printf(out, "%d.%d id=%u state=%u type=%u %s\n", p, q, entry.id, stateBits,
                             entry.id == 0 ? 2048u : 0u, text);
    }
  }
}

void describeControls(GtkWidget* widget, GString* out) {
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* at = children; at; at = at->next) describeControls(GTK_WIDGET(at->data), out);
    g_list_free(children);
  }
  const char* label = nullptr;
  const char* kind = nullptr;
  int check = -1;
  gchar* owned = nullptr;
  if (GTK_IS_COMBO_BOX_TEXT(widget)) {
    // A file chooser's filter box: the item chosen, and its index in the check column.
    kind = "ComboBox";
    owned = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(widget));
    label = owned;
    check = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
  } else if (GTK_IS_CHECK_BUTTON(widget)) {
    kind = "CheckButton";
    label = gtk_button_get_label(GTK_BUTTON(widget));
    check = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) ? 1 : 0;
  } else if (GTK_IS_BUTTON(widget)) {
    kind = "Button";
    label = gtk_button_get_label(GTK_BUTTON(widget));
  } else if (GTK_IS_ENTRY(widget)) {
    kind = "Entry";
    label = gtk_entry_get_text(GTK_ENTRY(widget));
  } else if (GTK_IS_LABEL(widget)) {
    kind = "Label";
    label = gtk_label_get_text(GTK_LABEL(widget));
  }
  if (kind == nullptr) return;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  int rootX = 0, rootY = 0;
  GdkWindow* frame = gtk_widget_get_window(top);
  if (frame != nullptr) gdk_window_get_origin(frame, &rootX, &rootY);
  GtkAllocation size;
  gtk_widget_get_allocation(widget, &size);
  g_string_append_printf(out, "%s %s %d %d %d %d %d %s\n", kind, gtk_widget_get_name(widget),
                         rootX + x, rootY + y, rootX + x + size.width, rootY + y + size.height,
                         check, label ? label : "");
  g_free(owned);
}

// "commands N ID...": N menu commands, the IDs in turn. Between two, what is pending for the
// window is handled (a bounded number of events, since a stream keeps some always pending).
void runCommands(gchar** ids, int idCount, unsigned long times, GString* out, int* status) {
  for (unsigned long i = 0; idCount > 0 && i < times && !programEnded(); ++i) {
    if (!runCommand(static_cast<uint16_t>(strtoul(ids[i % idCount], nullptr, 0)))) {
      g_string_append_printf(out, "command %lu of %lu not handled\n", i + 1, times);
      *status = 1;
      return;
    }
    for (int n = 0; n < 64 && gtk_events_pending(); ++n) gtk_main_iteration_do(FALSE);
  }
}

gboolean runPostedMessage(gpointer data) {
  unsigned long packed = GPOINTER_TO_SIZE(data);
  unsigned message = static_cast<unsigned>(packed >> 16);
  if (message == 273) {
    runCommand(static_cast<uint16_t>(packed & 0xFFFF));
  } else if (message == 15) {
    // WM_PAINT: the whole window drawn again (after the end too, where it must do no harm).
    gtk_widget_queue_draw(mainWindow);
  } else {
    exitProgram();
  }
  return G_SOURCE_REMOVE;
}

// The text of the first text view inside `widget`, or null.
GtkTextView* findTextView(GtkWidget* widget) {
  if (GTK_IS_TEXT_VIEW(widget)) return GTK_TEXT_VIEW(widget);
  GtkTextView* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* at = children; at != nullptr && found == nullptr; at = at->next) {
      found = findTextView(GTK_WIDGET(at->data));
    }
    g_list_free(children);
  }
  return found;
}

void appendScrollBar(const char* name, GtkWidget* bar, GtkAdjustment* adjustment, GString* out) {
  int rootX = 0, rootY = 0, x = 0, y = 0;
  GtkAllocation size;
  gtk_widget_get_allocation(bar, &size);
  gtk_widget_translate_coordinates(bar, mainWindow, 0, 0, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(mainWindow), &rootX, &rootY);
  g_string_append_printf(out, "%s %d %d %d %d %d %.0f %.0f %.0f\n", name, rootX + x, rootY + y,
                         rootX + x + size.width, rootY + y + size.height,
                         gtk_widget_get_mapped(bar) ? 1 : 0, gtk_adjustment_get_value(adjustment),
                         gtk_adjustment_get_upper(adjustment),
                         gtk_adjustment_get_page_size(adjustment));
}

// The verbs of the menu bar, the scroll bars, the help window and queued commands:
//   menubar           "P left top right bottom open TITLE" per bar item (menus_gtk.cpp)
//   menuitems P       the popup of bar item P while it is shown, one line per item; status 1
//                     when it is not shown
//   posts M:W:L ...   each message queued in turn before any is handled, as the Win32
//                     probe's PostMessage: 273 (WM_COMMAND, W the command), 16 or 2 (the
//                     exit), 15 (a paint of the whole window)
//   text TITLE        the whole text of the text view in the window captioned TITLE
//   scrollbars        "H|V left top right bottom shown value upper page" of the grid's two
//                     scroll bars
// False for any other verb.
bool answerMenusAndView(const char* verb, gchar** words, int count, GString* out, int* status) {
  if (strcmp(verb, "menubar") == 0) {
    describeMenuBar(out);
  } else if (strcmp(verb, "menuitems") == 0 && count > 1) {
    if (!describeMenuPopup(static_cast<int>(strtol(words[1], nullptr, 0)), out)) *status = 1;
  } else if (strcmp(verb, "posts") == 0) {
    for (int i = 1; i < count; ++i) {
      unsigned long message = 0, parameter = 0;
      if (sscanf(words[i], "%lu:%lu", &message, &parameter) < 1 ||
          (message != 273 && message != 16 && message != 15 && message != 2)) {
        *status = 1;
        continue;
      }
      g_idle_add(runPostedMessage,
                 GSIZE_TO_POINTER((message << 16) | (parameter & 0xFFFF)));
    }
  } else if (strcmp(verb, "text") == 0 && count > 1) {
    gchar* title = g_strjoinv(" ", words + 1);
    GtkWindow* window = findDialog(title);
    g_free(title);
    GtkTextView* view = window ? findTextView(GTK_WIDGET(window)) : nullptr;
    if (view == nullptr) {
      g_string_append(out, "no text\n");
      *status = 1;
    } else {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
      GtkTextIter start, end;
      gtk_text_buffer_get_bounds(buffer, &start, &end);
      gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
      g_string_append(out, text);
      g_free(text);
    }
  } else if (strcmp(verb, "scrollbars") == 0) {
    GtkWidget* scroller = gtk_widget_get_parent(gtk_widget_get_parent(gridArea));
    GtkScrolledWindow* window = GTK_SCROLLED_WINDOW(scroller);
    appendScrollBar("H", gtk_scrolled_window_get_hscrollbar(window),
                    gtk_scrolled_window_get_hadjustment(window), out);
    appendScrollBar("V", gtk_scrolled_window_get_vscrollbar(window),
                    gtk_scrolled_window_get_vadjustment(window), out);
  } else {
    return false;
  }
  return true;
}

// The answer to one request line; *status 0 done, 1 refused or not found, 2 unknown.
void answer(const char* line, GString* out, int* status) {
  gchar** words = g_strsplit(line, " ", -1);
  int count = static_cast<int>(g_strv_length(words));
  const char* verb = count > 0 ? words[0] : "";
  auto number = [&](int i) { return count > i ? strtoul(words[i], nullptr, 0) : 0ul; };
  *status = 0;
  if (strcmp(verb, "menu") == 0) {
    describeMenu(out);
  } else if (strcmp(verb, "commands") == 0 && count > 2) {
    runCommands(words + 2, count - 2, number(1), out, status);
  } else if (strcmp(verb, "command") == 0 && count > 1) {
    if (!runCommand(static_cast<uint16_t>(number(1)))) *status = 1;
  } else if (strcmp(verb, "post") == 0 && count > 1) {
    unsigned long message = number(1);
    unsigned long parameter = number(2);
    if (message == 273) {
      g_idle_add([](gpointer data) -> gboolean {
        runCommand(static_cast<uint16_t>(GPOINTER_TO_UINT(data)));
        return G_SOURCE_REMOVE;
      }, GUINT_TO_POINTER(static_cast<unsigned>(parameter & 0xFFFF)));
    } else if (message == 16 || message == 2) {
      g_idle_add([](gpointer) -> gboolean {
        exitProgram();
        return G_SOURCE_REMOVE;
      }, nullptr);
    } else {
      *status = 1;
    }
  } else if (strcmp(verb, "box") == 0) {
    GString* shown = g_string_new(nullptr);
    describeBoxes(shown);
    gchar** lines = g_strsplit(shown->str, "\n", -1);
    int n = static_cast<int>(g_strv_length(lines));
    // The top box is the last line; the text follows the caption's bar.
    const char* top = n >= 2 ? lines[n - 2] : nullptr;
    if (top == nullptr) {
      g_string_append(out, "no box\n");
      *status = 1;
    } else {
      const char* bar = strchr(top, '|');
      g_string_append_printf(out, "%s\n", bar ? bar + 1 : top);
      if (count > 1 && strcmp(words[1], "ok") == 0) answerTopBox();
    }
    g_strfreev(lines);
    g_string_free(shown, TRUE);
  } else if (strcmp(verb, "boxes") == 0) {
    describeBoxes(out);
  } else if (strcmp(verb, "counts") == 0) {
    g_string_append_printf(out, "%d %d\n", countEntries("/proc/self/fd") - 1,
                           countEntries("/proc/self/task"));
  } else if (strcmp(verb, "client") == 0) {
    // The viewport: the scrolled window less its scroll bars.
    GtkWidget* scroller = gtk_widget_get_parent(gridArea);
    GtkAllocation size;
    gtk_widget_get_allocation(scroller, &size);
    int x = 0, y = 0, rootX = 0, rootY = 0;
    gtk_widget_translate_coordinates(scroller, mainWindow, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(mainWindow), &rootX, &rootY);
    GtkAllocation area;
    gtk_widget_get_allocation(gridArea, &area);
    int width = area.width < size.width ? area.width : size.width;
    int height = area.height < size.height ? area.height : size.height;
    g_string_append_printf(out, "%d %d %d %d\n", rootX + x, rootY + y, rootX + x + width,
                           rootY + y + height);
  } else if (strcmp(verb, "cell") == 0) {
    g_string_append_printf(out, "%u %u 0 Monospace\n", viewMetrics.charWidth,
                           viewMetrics.lineHeight);
  } else if (strcmp(verb, "size") == 0 && count > 2) {
    gtk_window_resize(GTK_WINDOW(mainWindow), static_cast<int>(number(1)),
                      static_cast<int>(number(2)));
  } else if (strcmp(verb, "title") == 0) {
    g_string_append_printf(out, "%s\n", gtk_window_get_title(GTK_WINDOW(mainWindow)));
  } else if (strcmp(verb, "cells") == 0) {
    describeCells(out);
  } else if (strcmp(verb, "popup") == 0) {
    describeContextMenu(out);
    if (out->len == 0) *status = 1;
  } else if (strcmp(verb, "controls") == 0 && count > 1) {
    gchar* title = g_strjoinv(" ", words + 1);
    GtkWindow* window = findDialog(title);
    g_free(title);
    if (window == nullptr) {
      g_string_append(out, "no window\n");
      *status = 1;
    } else {
      describeControls(GTK_WIDGET(window), out);
    }
  } else if (!answerMenusAndView(verb, words, count, out, status)) {
    *status = 2;
  }
  g_strfreev(words);
}

gboolean serve(gpointer data) {
  Request* request = static_cast<Request*>(data);
  GString* out = g_string_new(nullptr);
  int status = 0;
  if (programEnded() && strncmp(request->line, "counts", 6) != 0) {
    g_string_append(out, "no window\n");
    status = 3;
  } else {
    answer(request->line, out, &status);
  }
  gchar* head = g_strdup_printf("status %d\n", status);
  GOutputStream* stream = g_io_stream_get_output_stream(G_IO_STREAM(request->connection));
  g_output_stream_write_all(stream, head, strlen(head), nullptr, nullptr, nullptr);
  g_output_stream_write_all(stream, out->str, out->len, nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(request->connection), nullptr, nullptr);
  g_free(head);
  g_string_free(out, TRUE);
  g_object_unref(request->connection);
  g_free(request->line);
  delete request;
  return G_SOURCE_REMOVE;
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  GInputStream* stream = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GString* line = g_string_new(nullptr);
  char c;
  while (g_input_stream_read(stream, &c, 1, nullptr, nullptr) == 1 && c != '\n') {
    g_string_append_c(line, c);
  }
  // Answered from an idle callback of its own: a command that opens a dialog runs a nested
  // loop, and further requests must still be answered meanwhile.
  Request* request = new Request{G_SOCKET_CONNECTION(g_object_ref(connection)),
                                 g_string_free(line, FALSE)};
  g_idle_add(serve, request);
  return TRUE;
}

}  // namespace

void startProbe() {
  const char* path = getenv("TALVO_PROBE");
  if (path == nullptr || path[0] == '\0') return;
  unlink(path);
  GSocketAddress* address = g_unix_socket_address_new(path);
  service = g_socket_service_new();
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    g_printerr("talvo: test channel %s: %s\n", path, error->message);
    g_error_free(error);
  }
  g_object_unref(address);
  g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), nullptr);
  g_socket_service_start(service);
}
