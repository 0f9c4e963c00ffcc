/*
 * Builds the shell with the hot scheme, its plugins, the shared lock and login objects and the
 * event handlers. It then creates the generated application context on its own thread and runs the
 * event loop. Every failure along the way prints a message and ends the process with code 101.
 */
#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/dispatcher.h"
#include "app/setup.h"
#include "app/login.h"
#include "config/app_config.h"
#include "hotpatch/install.h"
#include "hotpatch/protocol.h"
#include "platform/thread.h"
#include "runtime/provision.h"
#include "shell/application.h"

namespace app {
namespace {

// _Exit skips atexit handlers and destructors, so the streams are flushed first to keep the
// message.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(101);
}

}  // namespace

void run() {
  shell::Builder builder;
  builder.register_asynchronous_uri_scheme_protocol("hot", hotpatch::serve_hot)
      .plugin_opener({.open_links_in_system_handler = true})
      .plugin_dialog()
      .plugin_autostart({.args = {"--hidden"}})
      .plugin_notification()
      .manage(std::make_shared<ActiveLogin>())
      .manage(std::make_shared<runtime::ProvisionLock>())
      .manage(std::make_shared<hotpatch::HotpatchLock>())
      .invoke_handler(dispatch_command)
      .on_window_event(on_window_event)
      .setup(setup);
  if (builder.error) stop(*builder.error);

  std::optional<shell::AppContext> context;
  {
    auto assets = config::EmbeddedAssetStore::built_in();
    // The context is built on a joined thread with an 8 MiB stack. An exception cannot cross that
    // thread, so it ends the process there.
    auto st = platform::run_on_thread_and_join(8 * 1024 * 1024, "app-context-gen", [&] {
      try {
        context.emplace(config::app_context(std::move(assets)));
      } catch (const std::exception&) {
        std::fputs("the generated application context failed during creation\n", stderr);
        std::fflush(nullptr);
        std::_Exit(101);
      }
    });
    if (!st) stop("unable to create thread with 8MiB stack: " + st.error());
  }

  // context is set here, since a failed creation has already ended the process.
  auto application = shell::Application::build(std::move(builder), std::move(*context), platform::process_args());
  if (!application) stop("error while building the application: " + application.error());
  int code = (*application)->run(on_run_event);
  // Detached workers (CLI runs, login watchers) may still hold shared state: end without
  // running destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace app
