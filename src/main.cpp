#include "app/body_files.h"
#include "app/renderer.h"
#include "app/run.h"
#include "platform/signals.h"

int main() {
  // Before GTK and WebKit install handlers of their own: what was ignored at start stays so.
  platform::note_start_signals();
  // Read by WebKit when GTK starts, so it is chosen first.
  app::choose_renderer();
  // Body files of instances that have ended hold whole posts: gone before anything else runs.
  app::remove_stale_body_files();
  app::run();
}
