#pragma once
// What start-up registers with the shell, in order, before the application is built.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/bridge.h"

namespace shell {

struct ProtocolRequest {
  std::string method;
  std::string uri;
  std::string path;  // the URI's path, still percent-encoded
};

struct ProtocolResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one protocol request, once, from any thread.
class ProtocolResponder {
 public:
  using Sink = std::function<void(ProtocolResponse)>;
  explicit ProtocolResponder(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }
  void respond(ProtocolResponse r) const {
    if (shared_ && !shared_->done.exchange(true)) shared_->sink(std::move(r));
  }

 private:
  struct Shared {
    Sink sink;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<Shared> shared_;
};

using ProtocolHandler = std::function<void(AppHandle&, const ProtocolRequest&, ProtocolResponder)>;

enum class WindowEventKind { close_requested, destroyed, focused, other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  bool prevent_close = false;  // set by a listener of close_requested
};

// repair_requested: the page shown after a window's page crashed again and again asks for the
// built-in UI; window_label names the window.
enum class RunEventKind { ready, exit_requested, exit, repair_requested, other };

struct RunEvent {
  RunEventKind kind = RunEventKind::other;
  std::optional<int> exit_code;
  std::string window_label = {};
};

using CommandHandler = std::function<bool(AppHandle&, Invoke)>;
using WindowEventListener = std::function<void(Window&, WindowEvent&)>;
using SetupHook = std::function<Status(AppHandle&)>;
using RunEventCallback = std::function<void(AppHandle&, RunEvent&)>;

struct OpenerOptions {
  bool open_links_in_system_handler = false;  // the link-click hook
};
struct AutostartOptions {
  std::vector<std::string> args;
};

class Builder {
 public:
  Builder& register_asynchronous_uri_scheme_protocol(std::string scheme, ProtocolHandler handler) {
    protocols.emplace_back(std::move(scheme), std::move(handler));
    return *this;
  }
  Builder& plugin_opener(OpenerOptions o) {
    opener = o;
    return *this;
  }
  Builder& plugin_dialog() {
    dialog = true;
    return *this;
  }
  Builder& plugin_autostart(AutostartOptions o) {
    autostart = std::move(o);
    return *this;
  }
  Builder& plugin_notification() {
    notification = true;
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (auto st = states->manage(std::move(value)); !st && !error) error = st.error();
    return *this;
  }
  Builder& invoke_handler(CommandHandler h) {
    command_handler = std::move(h);
    return *this;
  }
  Builder& on_window_event(WindowEventListener l) {
    window_listeners.push_back(std::move(l));
    return *this;
  }
  Builder& setup(SetupHook h) {
    setup_hook = std::move(h);
    return *this;
  }

  std::vector<std::pair<std::string, ProtocolHandler>> protocols;
  std::optional<OpenerOptions> opener;
  bool dialog = false;
  std::optional<AutostartOptions> autostart;
  bool notification = false;
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  CommandHandler command_handler;
  std::vector<WindowEventListener> window_listeners;
  SetupHook setup_hook;
  std::optional<std::string> error;  // first registration error; building fails with it
};

}  // namespace shell
