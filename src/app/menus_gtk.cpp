// The menu bar on GTK, built from the one table of app/menu_table.h; the check marks and grays
// live in menuState and refreshMenu shows them.
#include <cstdio>
#include <cstring>

#include "app/menu_table.h"
#include "app/platform_gtk.h"

namespace {

GtkWidget* items[kMenuBarCount][kMenuMaxItems];
GtkWidget* barItems[kMenuBarCount];
char portLabels[kMenuMaxItems][600];
// While refreshMenu sets a check mark: the "activate" that GTK emits for it is not a choice.
bool refreshing = false;

void onActivate(GtkMenuItem*, gpointer data) {
  if (refreshing) return;
  uint16_t number = static_cast<uint16_t>(GPOINTER_TO_UINT(data));
  runCommand(number);
  // A choice that changed nothing (a refused one) must not leave GTK's own toggle behind.
  refreshMenu();
}

// A click on a bar item without a popup (STATUS, STRINGS, RESPONSES) runs it at the release,
// as on Windows. GTK's menu bar takes a press and a release less than half a second apart for
// "open the bar and keep it open", and would run the item only at a second click.
gboolean onBarItemRelease(GtkWidget* item, GdkEventButton* event, gpointer data) {
  if (event->button != 1) return FALSE;
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(gtk_widget_get_parent(item)));
  onActivate(GTK_MENU_ITEM(item), data);
  return TRUE;
}

}  // namespace

GtkWidget* buildMenuBar() {
  GtkWidget* bar = gtk_menu_bar_new();
  for (int p = 0; p < kMenuBarCount; ++p) {
    const MenuPopup& popup = kMenuBar[p];
    // No mnemonics: the Alt key belongs to the Alt commands and Alt codes.
    GtkWidget* top = gtk_menu_item_new_with_label(popup.title);
    barItems[p] = top;
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    if (popup.items == nullptr) {
      g_signal_connect(top, "activate", G_CALLBACK(onActivate), GUINT_TO_POINTER(popup.command));
      g_signal_connect(top, "button-release-event", G_CALLBACK(onBarItemRelease),
                       GUINT_TO_POINTER(popup.command));
      continue;
    }
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    for (int q = 0; q < popup.count; ++q) {
      const MenuEntry& entry = popup.items[q];
      GtkWidget* item;
      if (entry.id == 0) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_check_menu_item_new_with_label(entry.text);
        g_signal_connect(item, "activate", G_CALLBACK(onActivate), GUINT_TO_POINTER(entry.id));
      }
      items[p][q] = item;
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
  }
  for (int q = 0; q < kMenuMaxItems; ++q) snprintf(portLabels[q], sizeof portLabels[q], "COM%d", q + 1);
  menuBar = bar;
  return bar;
}

void refreshMenu() {
  refreshing = true;
  for (int p = 0; p < kMenuBarCount; ++p) {
    const MenuPopup& popup = kMenuBar[p];
    for (int q = 0; q < popup.count; ++q) {
      GtkWidget* item = items[p][q];
      if (item == nullptr || popup.items[q].id == 0) continue;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item),
                                     (menuState[p][q] & MENU_CHECKED) != 0);
      gtk_widget_set_sensitive(item, (menuState[p][q] & MENU_GRAYED) == 0);
      if (p == 1) gtk_menu_item_set_label(GTK_MENU_ITEM(item), portLabels[q]);
    }
  }
  refreshing = false;
}

const char* portItemLabel(int index) {
  if (index < 0 || index >= kMenuMaxItems) return "";
  return portLabels[index];
}

void setPortItemLabel(int index, const char* label) {
  if (index < 0 || index >= kMenuMaxItems) return;
  snprintf(portLabels[index], sizeof portLabels[index], "%s", label);
}

namespace {

// Where a widget lies on the screen: "left top right bottom" in root coordinates.
void appendScreenRect(GtkWidget* widget, GString* out) {
  GtkAllocation size;
  gtk_widget_get_allocation(widget, &size);
  int rootX = 0, rootY = 0;
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window != nullptr) gdk_window_get_origin(window, &rootX, &rootY);
  // A menu item draws into its menu's window (it has none of its own): the allocation is in
  // that window's coordinates.
  if (!gtk_widget_get_has_window(widget)) {
    rootX += size.x;
    rootY += size.y;
  }
  g_string_append_printf(out, "%d %d %d %d", rootX, rootY, rootX + size.width,
                         rootY + size.height);
}

}  // namespace

void describeMenuBar(GString* out) {
  if (menuBar == nullptr) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menuBar));
  int position = 0;
  for (GList* at = children; at != nullptr; at = at->next, ++position) {
    GtkWidget* item = GTK_WIDGET(at->data);
    GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    g_string_append_printf(out, "%d ", position);
    appendScreenRect(item, out);
    g_string_append_printf(out, " %d %s\n", menu != nullptr && gtk_widget_get_mapped(menu) ? 1 : 0,
                           gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
  }
  g_list_free(children);
}

bool describeMenuPopup(int position, GString* out) {
  if (menuBar == nullptr) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menuBar));
  GList* at = g_list_nth(children, static_cast<unsigned>(position < 0 ? 0 : position));
  GtkWidget* menu = position >= 0 && at != nullptr
                        ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(at->data))
                        : nullptr;
  g_list_free(children);
  if (menu == nullptr || !gtk_widget_get_mapped(menu)) return false;
  GList* entries = gtk_container_get_children(GTK_CONTAINER(menu));
  int index = 0;
  for (GList* entry = entries; entry != nullptr; entry = entry->next, ++index) {
    GtkWidget* item = GTK_WIDGET(entry->data);
    bool separator = GTK_IS_SEPARATOR_MENU_ITEM(item);
    bool checked = GTK_IS_CHECK_MENU_ITEM(item) &&
                   gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    const char* label = separator ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    g_string_append_printf(out, "%d ", index);
    appendScreenRect(item, out);
    g_string_append_printf(out, " %d %d %d %s\n", checked ? 1 : 0,
                           gtk_widget_is_sensitive(item) ? 1 : 0, separator ? 1 : 0,
                           label ? label : "");
  }
  g_list_free(entries);
  return true;
}
