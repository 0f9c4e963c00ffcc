// GTK 3 + WebKitGTK 4.1 backend of the shell: the application, its windows and the run loop.
#include "shell/application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <map>

#include "platform/folders.h"
#include "platform/signals.h"
#include "shell/gtk/display_loss.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/plugins.h"
#include "shell/gtk/script_bridge.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/web_context.h"
#include "shell/gtk/window.h"
#include "shell/reload_budget.h"
#include "shell/router.h"

namespace shell {
namespace {

using gtk::GtkWindowImpl;

class GtkApp final : public Application, public AppHandle, public gtk::PluginHost {
 public:
  GtkApp(Builder builder, AppContext context, std::vector<std::string> args)
      : builder_(std::move(builder)), ctx_(std::move(context)), args_(std::move(args)) {}

  Status init();

  // AppHandle
  Result<std::filesystem::path> app_data_dir() const override { return platform::app_data_dir(ctx_.config.identifier); }
  Result<std::filesystem::path> resolve_resource(std::string_view relative) const override {
    auto dir = platform::executable_dir();
    if (!dir) return support::fail(dir.error());
    return *dir / relative;
  }
  const std::vector<std::string>& args() const override { return args_; }
  std::shared_ptr<Window> get_window(std::string_view label) const override {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || !it->second->gtk_window()) return nullptr;
    return it->second;
  }
  void emit(const std::string& event, const support::ordered_json& payload) override { deliver(event, payload, std::nullopt); }
  // To the pages of every window, or of the windows with this label only.
  void deliver(const std::string& event, const support::ordered_json& payload, std::optional<std::string> only) {
    gtk::post_to_main([this, event, payload, only = std::move(only)] {
      for (const auto& sub : router_->events().listeners_of(event)) {
        if (only && sub.window_label != *only) continue;
        auto it = windows_.find(sub.window_label);
        if (it != windows_.end()) it->second->eval(delivery_script(sub, payload));
      }
    });
  }
  StateRegistry& states() override { return *builder_.states; }
  const AssetResolver* assets() const override { return ctx_.assets.get(); }
  Autostart& autostart() override { return *autostart_; }
  std::optional<Icon> default_window_icon() const override { return ctx_.default_window_icon; }
  Result<MenuItem> create_menu_item(const std::string& id, const std::string& text) override {
    if (id.empty()) return support::fail("a menu item needs an id");
    return MenuItem{id, text};
  }
  Result<std::vector<MenuItem>> create_menu(std::vector<MenuItem> items) override { return items; }
  Status build_tray(TrayOptions options) override { return trays_.build(std::move(options)); }
  void exit(int code) override {
    gtk::post_to_main([this, code] { request_exit(code); });
  }

  int run(RunEventCallback on_run_event) override;

  // PluginHost
  AppHandle& app() override { return *this; }
  const AppContext& context() const override { return ctx_; }
  GtkWindow* gtk_window(std::string_view label) const override {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || !it->second->gtk_window()) return nullptr;
    return GTK_WINDOW(it->second->gtk_window());
  }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& [label, w] : windows_)
      if (w->gtk_window()) labels.push_back(label);
    return labels;
  }

 private:
  void request_exit(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    run_exit_steps();
    // Ended here, not when the loop unwinds: WebKit hands over a page's queued calls within
    // one turn of the loop, and a page that keeps sending them would keep that turn going.
    if (gtk_main_level() > 0) end_now();
  }
  // What follows the loop's end, from wherever the exit was asked for.
  [[noreturn]] void end_now() {
    RunEvent ev{RunEventKind::exit, exit_code_};
    if (on_run_) on_run_(*this, ev);
    std::fflush(nullptr);
    std::_Exit(exit_code_);
  }
  void run_exit_steps() {
    // From here on no page call writes, spawns or re-creates what the exit steps remove,
    // even one already waiting in this turn of the loop.
    if (router_) router_->refuse_calls();
    RunEvent ev{RunEventKind::exit_requested, exit_code_};
    if (on_run_) on_run_(*this, ev);
  }
  // The display is gone (the X server ended, a remote session dropped): no loop iteration is
  // left, so the exit steps run here and the program ends with GTK's status for this case.
  [[noreturn]] void end_on_display_lost() {
    if (!exiting_) {
      exiting_ = true;
      exit_code_ = 1;
    }
    // Lost during the exit steps (their own X connection) or after them: they run again in
    // full, and a second run finds each step done.
    run_exit_steps();
    end_now();
  }
  void watch_display() {
    gtk::on_display_lost([this] { end_on_display_lost(); });
  }
  // The last window going away (destroyed from outside, say) ends the program the same way.
  void exit_when_no_window_is_left() {
    if (!exiting_ && window_labels().empty()) request_exit(0);
  }
  // A logout's SIGTERM, a terminal's SIGINT or SIGHUP take the same orderly way out as the
  // tray's quit, on the main loop, ending with the status the signal conventionally gives.
  void watch_exit_signals() {
    struct Watch {
      GtkApp* app;
      int signal;
    };
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      // Ignored at start (nohup, a script's background job): left ignored.
      if (platform::ignored_at_start(sig)) continue;
      g_unix_signal_add_full(
          G_PRIORITY_HIGH, sig,
          [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            w->app->request_exit(128 + w->signal);
            return G_SOURCE_CONTINUE;
          },
          new Watch{this, sig}, [](gpointer data) { delete static_cast<Watch*>(data); });
    }
  }
  // A crashed or killed web process leaves an empty pane: the page comes back as a new
  // document (the same address, so a UI package stays), unless it keeps crashing.
  void page_process_ended(const std::string& label) {
    if (exiting_) return;
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->view()) return;
    if (crashes_[label].allow(std::chrono::steady_clock::now())) {
      std::fprintf(stderr, "the page of window `%s` ended unexpectedly; reloading it\n", label.c_str());
      webkit_web_view_reload(it->second->view());
    } else {
      std::fprintf(stderr, "the page of window `%s` keeps ending; not reloaded again\n", label.c_str());
      gtk::show_crash_page(*it->second);
    }
  }
  // The window listeners hear the event; gives back what they made of it.
  WindowEvent tell_listeners(const std::string& label, WindowEventKind kind) {
    WindowEvent ev{kind};
    auto it = windows_.find(label);
    if (it == windows_.end()) return ev;
    for (auto& l : builder_.window_listeners) l(*it->second, ev);
    if (kind == WindowEventKind::destroyed) it->second->destroyed();
    return ev;
  }
  Status create_windows();
  bool create_window(const WindowSettings& ws);

  Builder builder_;
  AppContext ctx_;
  std::vector<std::string> args_;
  // Large replies waiting for the page to fetch them (filled from any thread); each is let go
  // when its lifetime ends, or when a new document replaces the page that was to fetch it.
  BulkReplies bulk_{BulkReplies::Limits{}, [] { return std::chrono::steady_clock::now(); }, gtk::run_on_main_after};
  gtk::WebContext web_{*this, ctx_, bulk_};
  std::map<std::string, std::shared_ptr<GtkWindowImpl>> windows_;
  std::unique_ptr<CallRouter> router_;
  std::unique_ptr<gtk::ScriptBridge> bridge_;
  std::unique_ptr<Autostart> autostart_;
  gtk::Trays trays_{*this};
  RunEventCallback on_run_;
  // Marks the calls of a top-level frame; frames inside a page never see it.
  const std::string frame_key_ = new_frame_key();
  std::map<std::string, ReloadBudget> crashes_;
  bool automation_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

Status GtkApp::init() {
  if (builder_.error) return support::fail(*builder_.error);
  gtk::mark_main_thread();
  gtk::prefer_x11_backend();
  if (!gtk_init_check(nullptr, nullptr)) return support::fail("cannot open the display (is DISPLAY set?)");
  g_set_prgname(ctx_.config.main_binary_name.c_str());
  g_set_application_name(ctx_.config.product_name.c_str());

  watch_exit_signals();
  watch_display();

  web_.create();
  web_.register_schemes(builder_.protocols);
  const char* automation = std::getenv("VANTARO_AUTOMATION");
  automation_ = automation && std::string_view(automation) == "1";
  if (automation_) {
    web_.allow_automation([this]() -> WebKitWebView* {
      auto it = windows_.find("main");
      return it == windows_.end() ? nullptr : it->second->view();
    });
  }

  router_ = std::make_unique<CallRouter>(*this, ctx_.authority, builder_.command_handler,
#ifdef VANTARO_DEV_SERVER
                                         true
#else
                                         false
#endif
  );
  router_->set_targeted_emitter(
      [this](const std::string& event, const support::ordered_json& payload, const std::string& label) { deliver(event, payload, label); });
  bridge_ = std::make_unique<gtk::ScriptBridge>(*router_, frame_key_, bulk_);
  gtk::register_plugins(*router_, builder_, *this);
  autostart_ = gtk::make_autostart(builder_, *this);
  return {};
}

bool GtkApp::create_window(const WindowSettings& ws) {
  gtk::WindowParts parts{web_.get(), automation_, ipc_init_script(frame_key_), gtk::page_scripts(builder_), ctx_.default_window_icon};
  gtk::WindowSignals signals;
  const std::string label = ws.label;
  signals.script_message = [this, label](WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* reply) {
    bridge_->on_message(view, label, value, reply);
  };
  signals.document_committed = [this, label] {
    router_->events().forget_window(label);
    bridge_->document_committed(label);
    // One store serves the one window's page; the new document fetches nothing the old one
    // was answered with. With more windows the replies would need their window's label.
    bulk_.drop_all();
  };
  signals.close_requested = [this, label] { return tell_listeners(label, WindowEventKind::close_requested).prevent_close; };
  signals.destroyed = [this, label] {
    tell_listeners(label, WindowEventKind::destroyed);
    exit_when_no_window_is_left();
  };
  // window.close() from a page: under automation it ends the session's program; otherwise ignored,
  // since the tray application must keep running.
  signals.page_closed = [this] {
    if (automation_) request_exit(0);
  };
  signals.web_process_ended = [this, label] { page_process_ended(label); };
  signals.repair_requested = [this, label] {
    RunEvent ev{RunEventKind::repair_requested, std::nullopt, label};
    if (on_run_) on_run_(*this, ev);
  };
  auto window = gtk::create_window(ws, parts, std::move(signals));
  if (!window) return false;
  windows_[ws.label] = window;

  std::string url;
#ifdef VANTARO_DEV_SERVER
  url = ctx_.config.dev_url + ws.url;
#else
  url = "app://localhost/" + ws.url;
#endif
  gtk::open_window(*window, url, ws.visible);
  return true;
}

Status GtkApp::create_windows() {
  for (const auto& ws : ctx_.config.windows) {
    if (windows_.count(ws.label)) return support::fail(fmt::format("a window with the label `{}` already exists", ws.label));
    if (!create_window(ws)) return support::fail(fmt::format("could not create window `{}`", ws.label));
  }
  return {};
}

int GtkApp::run(RunEventCallback on_run_event) {
  on_run_ = std::move(on_run_event);
  // Windows and the setup hook run here, before the loop: a failure then needs no loop to
  // leave, and an exit asked for during setup keeps the loop from starting.
  auto st = create_windows();
  if (st && builder_.setup_hook) st = builder_.setup_hook(*this);
  if (!st) {
    std::fprintf(stderr, "Failed to setup app: %s\n", st.error().c_str());
    std::fflush(stderr);
    return 101;
  }
  RunEvent ready{RunEventKind::ready, std::nullopt};
  if (on_run_) on_run_(*this, ready);
  if (!exiting_) gtk_main();
  RunEvent ev{RunEventKind::exit, exit_code_};
  if (on_run_) on_run_(*this, ev);
  return exit_code_;
}

}  // namespace

Result<std::unique_ptr<Application>> Application::build(Builder builder, AppContext context, std::vector<std::string> args) {
  auto app = std::make_unique<GtkApp>(std::move(builder), std::move(context), std::move(args));
  if (auto st = app->init(); !st) return support::fail(st.error());
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace shell
