// Links and folders open through GIO's launcher, as GTK applications do: the desktop's default
// handler (through the desktop portal where one runs), started detached, never our child.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <fmt/format.h>
#include <memory>

#include "shell/gtk/gobject.h"
#include "shell/gtk/plugins.h"

namespace shell::gtk {
namespace {

using Done = std::function<void(support::Status)>;

void error_free(GError* e) noexcept { g_error_free(e); }
using GErrorPtr = support::handle<GError*, error_free>;

}  // namespace

void open_with_desktop(const std::string& target, Done done) {
  // A folder is given as an absolute path; GIO wants an address.
  std::string uri = target;
  if (!target.empty() && target[0] == '/') {
    GError* raw = nullptr;
    GCharPtr converted(g_filename_to_uri(target.c_str(), nullptr, &raw));
    GErrorPtr error(raw);
    if (!converted) return done(support::fail(fmt::format("could not open {}: {}", target, error ? error.get()->message : "not a path")));
    uri = converted.get();
  }
  GdkDisplay* display = gdk_display_get_default();
  GPtr<GdkAppLaunchContext> launch(display ? gdk_display_get_app_launch_context(display) : nullptr);
  struct Pending {
    std::string target;
    Done done;
  };
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), launch ? G_APP_LAUNCH_CONTEXT(launch.get()) : nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* raw = nullptr;
        const bool ok = g_app_info_launch_default_for_uri_finish(result, &raw);
        GErrorPtr error(raw);
        support::Status st;
        if (!ok) st = support::fail(fmt::format("could not open {}: {}", pending->target, error ? error.get()->message : "unknown error"));
        call_guarded("the opener's answer", pending->done, std::move(st));
      },
      new Pending{target, std::move(done)});
}

}  // namespace shell::gtk
