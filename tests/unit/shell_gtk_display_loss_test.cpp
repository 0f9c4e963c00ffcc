// The display's loss, whichever backend GDK took: GDK's own words for a broken X or Wayland
// connection lead to the exit steps instead of GDK's immediate end.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/gtk/display_loss.h"

namespace {

using shell::gtk::is_display_loss_message;

TEST(DisplayLoss, GdksWordsForALostDisplay) {
  struct Case {
    const char* domain;
    const char* message;
    bool lost;
  } cases[] = {
      {"Gdk", "Error reading events from display: Broken pipe", true},
      {"Gdk", "Error 32 (Broken pipe) dispatching to Wayland display.", true},
      {"Gdk", "Error flushing display: Broken pipe", true},
      {"Gdk", "The program 'vantaro' received an X Window System error.", true},
      {"Gdk", "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed", false},
      {"Gtk", "Error reading events from display: Broken pipe", false},
      {"", "Error reading events from display: Broken pipe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_display_loss_message(c.domain, c.message), c.lost) << c.domain << ": " << c.message;
}

// Without any display open (no X connection to watch), GDK's Wayland message still reaches the
// handler, which ends the program itself.
TEST(DisplayLossDeathTest, TheWaylandMessageRunsTheHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        shell::gtk::on_display_lost([] { ::_exit(42); });
        g_log("Gdk", G_LOG_LEVEL_MESSAGE, "gdk_seat_get_keyboard: assertion failed");
        g_log("Gdk", G_LOG_LEVEL_MESSAGE, "Error reading events from display: %s", "Broken pipe");
        ::_exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
