#pragma once
// The GTK main thread: WebKit and GTK objects are only touched there.
#include <chrono>
#include <functional>

namespace shell::gtk {

// Called once, on the thread that runs the main loop, before any post_to_main.
void mark_main_thread();

// Runs fn on the main thread: at once when already there, otherwise from the main loop.
void post_to_main(std::function<void()> fn);

// Runs fn on the main thread from the main loop once the delay has passed; from any thread.
void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn);

}  // namespace shell::gtk
