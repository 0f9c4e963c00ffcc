#include "app/body_files.h"
#include "app/renderer.h"
#include "app/run.h"

int main() {
  // Read by WebKit when GTK starts, so it is chosen first.
  app::choose_renderer();
  // Body files of instances that have ended hold whole posts: gone before anything else runs.
  app::remove_stale_body_files();
  app::run();
}
