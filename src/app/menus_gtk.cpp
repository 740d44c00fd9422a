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
