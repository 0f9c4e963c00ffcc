/*
 * Turns autostart into commands for the page. XdgAutostart forwards each operation to the platform
 * autostart functions, keyed by its id. enable also needs the running program's path from
 * platform::current_program, and fails with an "autostart:" message if that lookup fails.
 * register_autostart routes enable, disable and is_enabled to app.autostart(); each success
 * resolves null or a boolean, and each failure rejects with the error message.
 */
#include "shell/plugins/plugins.h"

namespace shell::plugins {
namespace {

void answer(const Responder& responder, const Status& st) {
  if (st) responder.resolve(json(nullptr));
  else responder.reject_message(st.error());
}

}  // namespace

Status XdgAutostart::enable() {
  auto program = platform::current_program();
  if (!program) return support::fail("autostart: cannot name the running program: " + program.error());
  return platform::enable_autostart({id_, name_, *program, args_});
}

Status XdgAutostart::disable() { return platform::disable_autostart(id_); }

Result<bool> XdgAutostart::is_enabled() { return platform::autostart_enabled(id_); }

std::optional<std::filesystem::path> XdgAutostart::entry_path() const {
  auto path = platform::autostart_entry_path(id_);
  // A failed path lookup becomes an empty optional, and its error message is dropped.
  return path ? std::optional(*path) : std::nullopt;
}

void register_autostart(CallRouter& router, AppHandle& app) {
  router.add_plugin_command("plugin:autostart|enable", [&app](Invoke& call) { answer(call.responder, app.autostart().enable()); });
  router.add_plugin_command("plugin:autostart|disable", [&app](Invoke& call) { answer(call.responder, app.autostart().disable()); });
  router.add_plugin_command("plugin:autostart|is_enabled", [&app](Invoke& call) {
    auto on = app.autostart().is_enabled();
    if (on) call.responder.resolve(json(*on));
    else call.responder.reject_message(on.error());
  });
}

}  // namespace shell::plugins
