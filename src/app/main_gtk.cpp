// The native program's entry point: the WorkArea, the command line (--port COMn=PATH), the
// main window and GTK's main loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/platform_gtk.h"
#include "serial/link_values.h"
#include "serial/port_posix.h"
#include "settings/settings.h"
#include "settings/work_area.h"

GtkWidget* createMainWindow();

#if defined(__SANITIZE_ADDRESS__)
// GTK, fontconfig and the GL and input-method modules keep what they allocate until the
// process ends; the leak report at exit would list only theirs.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

void usage() {
  fprintf(stderr, "usage: talvo [--port COMn=PATH]...\n");
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      value = argv[++i];
    } else if (strncmp(argv[i], "--port=", 7) == 0) {
      value = argv[i] + 7;
    } else {
      usage();
      return 2;
    }
    uint8_t index = 0;
    const char* path = nullptr;
    if (!parsePortOption(value, &index, &path) || setPortPath(index, path) != 1) {
      fprintf(stderr, "talvo: --port %s: expected COM1..COM16=PATH\n", value);
      return 2;
    }
  }
  workArea = static_cast<WorkArea*>(malloc(sizeof(WorkArea)));
  if (workArea == nullptr) {
    fprintf(stderr, "NOT ENOUGH MEMORY\n");
    return 1;
  }
  startProbe();
  createMainWindow();
  if (!programEnded()) gtk_main();
  // Freed only here: an exit chosen while a modal window was shown returns through the code
  // that opened it.
  free(workArea);
  workArea = nullptr;
  return 0;
}
