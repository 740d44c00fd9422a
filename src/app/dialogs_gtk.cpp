// The native program's dialogs: message boxes, the STATUS and About dialogs, the file dialogs
// of the recorder and the configuration, and the user guide.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/platform_gtk.h"
#include "app/status_options.h"
#include "platform/seam.h"
#include "record/recorder.h"
#include "record/session_log.h"
#include "screen/grid.h"
#include "serial/port.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

// The message boxes shown now, oldest first: what the test channel reads and answers.
struct ShownBox {
  GtkWidget* dialog;
  std::string text;
};
std::vector<ShownBox> boxes;
// The file dialog shown now, if any.
GtkWidget* openChooser = nullptr;

void forgetBox(GtkWidget* dialog) {
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].dialog == dialog) {
      boxes.erase(boxes.begin() + static_cast<long>(i));
      return;
    }
  }
}

// A box over `parent`, or over the main window when there is none.
GtkWidget* newMessageBox(const char* text, BoxButtons buttons, bool errorIcon,
                         GtkWindow* parent = nullptr) {
  if (parent == nullptr && mainWindow != nullptr) parent = GTK_WINDOW(mainWindow);
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GTK_DIALOG_MODAL,
      errorIcon ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", text);
  gtk_window_set_title(GTK_WINDOW(dialog), programTitle);
  if (buttons == BOX_OK) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Retry", GTK_RESPONSE_OK);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  boxes.push_back({dialog, text});
  return dialog;
}

int runBox(GtkWidget* dialog, BoxButtons buttons) {
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  forgetBox(dialog);
  gtk_widget_destroy(dialog);
  // Closing the box by its frame counts as Cancel where there is one, else as OK.
  if (buttons == BOX_OK) return 1;
  return response == GTK_RESPONSE_OK ? 1 : 0;
}

// A modal window of the program's own (STATUS, About): shown, and a nested loop until it is
// ended. Returns once `done` is set.
void runModal(GtkWidget* window, bool* done) {
  gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(mainWindow));
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_widget_show_all(window);
  while (!*done && !programEnded()) gtk_main_iteration();
  gtk_widget_destroy(window);
}

struct StatusDialog {
  GtkWidget* window;
  GtkWidget* crlf;
  GtkWidget* stopOnError;
  GtkWidget* release;
  bool done;
};

void applyStatus(StatusDialog* dialog) {
  StatusOptions chosen = {
      gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(dialog->crlf)) ? 1 : 0,
      gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(dialog->stopOnError)) ? 1 : 0,
      gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(dialog->release)) ? 1 : 0};
  applyStatusOptions(chosen);
  dialog->done = true;
}

GtkWidget* countField(GtkWidget* grid, int row, const char* label, uint32_t count) {
  gtk_grid_attach(GTK_GRID(grid), gtk_label_new(label), 0, row, 1, 1);
  GtkWidget* field = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(field), formatCount(count));
  gtk_editable_set_editable(GTK_EDITABLE(field), FALSE);
  gtk_entry_set_width_chars(GTK_ENTRY(field), 10);
  gtk_widget_set_name(field, label);
  gtk_grid_attach(GTK_GRID(grid), field, 1, row, 1, 1);
  return field;
}

GtkWidget* optionBox(GtkWidget* grid, int row, const char* label, int on) {
  GtkWidget* box = gtk_check_button_new_with_label(label);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), on ? TRUE : FALSE);
  gtk_grid_attach(GTK_GRID(grid), box, 0, row, 2, 1);
  return box;
}

gboolean keepOpen(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

void addFilter(GtkWidget* chooser, const char* name, const char* extension) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  if (extension == nullptr) {
    gtk_file_filter_add_pattern(filter, "*");
  } else {
    // Windows matches *.TXT whatever the case; so does this.
    std::string pattern = "*.";
    for (const char* c = extension; *c; ++c) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_toupper(*c));
      pattern += static_cast<char>(g_ascii_tolower(*c));
      pattern += ']';
    }
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
}

// A file dialog over `path` (in: the proposed name; out: the chosen path). The filter index
// 1.. the user confirmed with, 0 when cancelled. A chosen path longer than the 512 bytes the
// buffer holds is refused inside the dialog with `tooLong`, the dialog staying open, as the
// Win32 dialogs refuse a path beyond what they hold. (Linux paths may be longer than the 259
// characters of the Win32 dialog, so the native one takes what the core's buffer takes.) A
// choice that is no local file (a place of "Other Locations" without a path) is refused the
// same way.
//
// Without a proposal the dialog opens in the working folder, as the Win32 dialogs do; GTK's
// open dialog would show its recently used files instead.
uint8_t runFileDialog(bool forSave, const char* title, const char* const* names,
                      const char* const* extensions, int count, char* path,
                      const char* tooLong) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      title, GTK_WINDOW(mainWindow),
      forSave ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "Cancel",
      GTK_RESPONSE_CANCEL, forSave ? "Save" : "Open", GTK_RESPONSE_ACCEPT, nullptr);
  // No question before an existing file is replaced, as in the Win32 program.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  for (int i = 0; i < count; ++i) addFilter(chooser, names[i], extensions[i]);
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
  gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), GTK_FILE_FILTER(filters->data));
  if (path[0] != '\0') {
    if (strchr(path, '/') != nullptr) {
      gchar* folder = g_path_get_dirname(path);
      gchar* name = g_path_get_basename(path);
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
      if (forSave) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name);
      } else {
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), path);
      }
      g_free(folder);
      g_free(name);
    } else if (forSave) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), path);
    }
  } else {
    gchar* here = g_get_current_dir();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), here);
    g_free(here);
  }
  uint8_t confirmed = 0;
  openChooser = chooser;
  while (confirmed == 0 && !programEnded() &&
         gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (chosen != nullptr && strlen(chosen) < static_cast<size_t>(kPathCapacity)) {
      strcpy(path, chosen);
      GtkFileFilter* used = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
      confirmed = 1;
      int index = g_slist_index(filters, used);
      if (index >= 0) confirmed = static_cast<uint8_t>(index + 1);
    } else {
      // Nothing chosen at all: the dialog just stays. Else the refusal, over the dialog,
      // which stays open for another name.
      gchar* uri = nullptr;
      if (chosen == nullptr) uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(chooser));
      if (chosen != nullptr || uri != nullptr)
        runBox(newMessageBox(tooLong, BOX_OK, false, GTK_WINDOW(chooser)), BOX_OK);
      g_free(uri);
    }
    g_free(chosen);
  }
  g_slist_free(filters);
  openChooser = nullptr;
  gtk_widget_destroy(chooser);
  return confirmed;
}

}  // namespace

int runMessageBox(const char* text, BoxButtons buttons, bool errorIcon) {
  return runBox(newMessageBox(text, buttons, errorIcon), buttons);
}

// The reader's line-error question: shown without a nested loop, so that a close (or the
// program's end) can take it away unanswered while the window thread goes on.
namespace {
GtkWidget* questionWithoutWaiting = nullptr;
void (*questionAnswered)(int) = nullptr;
}  // namespace

void showQuestionWithoutWaiting(const char* text, bool errorIcon, void (*answered)(int)) {
  if (questionWithoutWaiting != nullptr) return;
  GtkWidget* dialog = newMessageBox(text, BOX_RETRY_CANCEL, errorIcon);
  questionWithoutWaiting = dialog;
  questionAnswered = answered;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                     forgetBox(GTK_WIDGET(d));
                     bool ours = questionWithoutWaiting == GTK_WIDGET(d);
                     void (*answer)(int) = questionAnswered;
                     if (ours) {
                       questionWithoutWaiting = nullptr;
                       questionAnswered = nullptr;
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                     // A withdrawn question has no answer to hand on.
                     if (ours && answer != nullptr && response != GTK_RESPONSE_NONE)
                       answer(response == GTK_RESPONSE_OK ? 1 : 0);
                   }),
                   nullptr);
  gtk_widget_show_all(dialog);
}

void withdrawQuestionWithoutWaiting() {
  serviceWindowRequests();
  if (questionWithoutWaiting == nullptr) return;
  gtk_dialog_response(GTK_DIALOG(questionWithoutWaiting), GTK_RESPONSE_NONE);
}

void describeBoxes(GString* out) {
  for (const ShownBox& box : boxes) {
    g_string_append_printf(out, "%s|%s\n", gtk_window_get_title(GTK_WINDOW(box.dialog)),
                           box.text.c_str());
  }
}

void endModalWindows() {
  // A box's response may take it off the list at once (the line-error question does), so the
  // list is walked as it was.
  std::vector<ShownBox> shown = boxes;
  for (ShownBox& box : shown) gtk_dialog_response(GTK_DIALOG(box.dialog), GTK_RESPONSE_CANCEL);
  if (openChooser != nullptr) gtk_dialog_response(GTK_DIALOG(openChooser), GTK_RESPONSE_CANCEL);
}

bool answerTopBox() {
  if (boxes.empty()) return false;
  gtk_dialog_response(GTK_DIALOG(boxes.back().dialog), GTK_RESPONSE_OK);
  return true;
}

void runStatusDialog() {
  // STATUS: no close box, and Esc does nothing; OK and CLEAR are the only ways out.
  StatusDialog dialog = {};
  dialog.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(dialog.window), "STATUS");
  gtk_window_set_deletable(GTK_WINDOW(dialog.window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(dialog.window), FALSE);
  g_signal_connect(dialog.window, "delete-event", G_CALLBACK(keepOpen), nullptr);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 10);
  GtkWidget* ok = gtk_button_new_with_label("OK");
  countField(grid, 0, "Received", state.receivedCount.load());
  countField(grid, 1, "Transmitted", state.transmittedCount.load());
  countField(grid, 2, "Errors", state.errorCount.load());
  StatusOptions now = currentStatusOptions();
  dialog.crlf = optionBox(grid, 3, "CR/LF execute", now.crlfExecute);
  dialog.stopOnError = optionBox(grid, 4, "Stop on error", now.stopOnError);
  dialog.release = optionBox(grid, 5, "Release when minimized", now.releaseWhenMinimized);
  GtkWidget* clear = gtk_button_new_with_label("CLEAR");
  gtk_grid_attach(GTK_GRID(grid), clear, 0, 6, 2, 1);
  gtk_grid_attach(GTK_GRID(grid), ok, 0, 7, 2, 1);
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     applyStatus(static_cast<StatusDialog*>(data));
                   }),
                   &dialog);
  g_signal_connect(clear, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     clearScreen();
                     applyStatus(static_cast<StatusDialog*>(data));
                   }),
                   &dialog);
  gtk_container_add(GTK_CONTAINER(dialog.window), grid);
  gtk_widget_set_can_default(ok, TRUE);
  gtk_window_set_default(GTK_WINDOW(dialog.window), ok);
  gtk_widget_grab_focus(ok);
  runModal(dialog.window, &dialog.done);
  if (!programEnded()) openPortIfClosed();
}

void runAboutDialog() {
  // About: OK and the close box end it; Esc does not.
  bool done = false;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "About TALVO");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     *static_cast<bool*>(data) = true;
                     return TRUE;
                   }),
                   &done);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(box), 14);
  for (const char* line : {"TALVO Version 2.11", "Terminal for one serial (COM) port",
                           "Copyright (C) the Talvo developers"})
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(line), FALSE, FALSE, 0);
  GtkWidget* ok = gtk_button_new_with_label("OK");
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     *static_cast<bool*>(data) = true;
                   }),
                   &done);
  gtk_box_pack_start(GTK_BOX(box), ok, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_grab_focus(ok);
  runModal(window, &done);
}

namespace {

// The guide's text: the build's help.txt (the README's guide, keyboard table and menus as
// plain text, made by tools/help_text.py, the text the Win32 program carries in its exe), in
// the build tree or installed; failing that, the README itself. Null when none is there.
gchar* readHelpText() {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  gchar* folder = self ? g_path_get_dirname(self) : g_strdup(".");
  std::string candidates[] = {std::string(folder) + "/help/help.txt",
                              std::string(folder) + "/help.txt",
                              std::string(folder) + "/../share/talvo/help.txt",
                              std::string(folder) + "/../share/doc/talvo/help.txt",
                              std::string(folder) + "/README.md",
                              std::string(folder) + "/../share/doc/talvo/README.md",
                              std::string(folder) + "/../../README.md"};
  g_free(self);
  g_free(folder);
  gchar* text = nullptr;
  for (const std::string& path : candidates) {
    if (g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) break;
  }
  return text;
}

gboolean onHelpKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  *static_cast<bool*>(data) = true;
  return TRUE;
}

}  // namespace

void showHelp() {
  // As the Win32 program's own help window: modal, the text read-only in a fixed-pitch font
  // with the focus, and OK, Esc and the close box ending it. Nothing is fetched or started.
  gchar* text = readHelpText();
  if (text == nullptr) {
    runMessageBox("The user guide (README.md) is not installed beside the program.", BOX_OK,
                  true);
    return;
  }
  bool done = false;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "TALVO help");
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 600);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     *static_cast<bool*>(data) = true;
                     return TRUE;
                   }),
                   &done);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onHelpKey), &done);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  // The text comes wrapped for a fixed-pitch window; a long line still wraps, at a word.
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text, -1);
  g_free(text);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
  GtkWidget* ok = gtk_button_new_with_label("OK");
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     *static_cast<bool*>(data) = true;
                   }),
                   &done);
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_pack_start(GTK_BOX(buttons), ok, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_grab_focus(view);
  runModal(window, &done);
}

GtkWindow* findDialog(const char* title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* at = all; at != nullptr; at = at->next) {
    GtkWindow* window = GTK_WINDOW(at->data);
    const char* caption = gtk_window_get_title(window);
    if (caption != nullptr && strcmp(caption, title) == 0 && gtk_widget_get_visible(GTK_WIDGET(window))) {
      found = window;
      break;
    }
  }
  g_list_free(all);
  return found;
}

uint8_t platformRecordDialog(WindowRef, char* path) {
  static const char* const names[] = {"Text files    (*.TXT)", "HEX files    (*.HEX)",
                                      "All files    (*.*)"};
  static const char* const extensions[] = {"TXT", "HEX", nullptr};
  return runFileDialog(true, "    FILE TO RECORD DATA", names, extensions, 3, path,
                       kCannotWriteRecord);
}

uint8_t platformConfigurationDialog(int forSave, char* path) {
  static const char* const names[] = {"Configuration files    (*.INI)", "All files    (*.*)"};
  static const char* const extensions[] = {"INI", nullptr};
  return runFileDialog(forSave != 0, forSave ? "    SAVE CONFIGURATION" : "    LOAD CONFIGURATION",
                       names, extensions, 2, path,
                       forSave ? kCannotWriteConfiguration : kIllegalConfiguration);
}

bool runSendFileDialog(char* path) {
  static const char* const names[] = {"All files    (*.*)"};
  static const char* const extensions[] = {nullptr};
  path[0] = '\0';
  return runFileDialog(false, "    FILE TO SEND", names, extensions, 1, path,
                       "CANNOT READ FILE") != 0;
}

bool runLogFileDialog(char* path) {
  static const char* const names[] = {"Log files    (*.LOG)", "All files    (*.*)"};
  static const char* const extensions[] = {"LOG", nullptr};
  path[0] = '\0';
  if (runFileDialog(true, "    LOG TO FILE", names, extensions, 2, path, kCannotWriteLog) == 0)
    return false;
  // As the Win32 dialog's default extension: a name typed without one gets ".LOG".
  const char* name = strrchr(path, '/');
  name = name != nullptr ? name + 1 : path;
  size_t length = strlen(path);
  if (strchr(name, '.') == nullptr && length + 4 < static_cast<size_t>(kPathCapacity))
    memcpy(path + length, ".LOG", 5);
  return true;
}
