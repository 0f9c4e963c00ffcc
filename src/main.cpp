#include "app/renderer.h"
#include "app/run.h"

int main() {
  // Read by WebKit when GTK starts, so it is chosen first.
  app::choose_renderer();
  app::run();
}
