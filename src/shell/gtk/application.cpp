// GTK 3 + WebKitGTK 4.1 backend of the shell. The only file that includes their headers.
#include "shell/application.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <thread>

#include "platform/folders.h"
#include "shell/bulk_replies.h"
#include "shell/gtk/plugins.h"
#include "support/fs.h"
#include "shell/router.h"
#include "support/json_ascii.h"

namespace shell {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

std::thread::id main_thread_id;

// Runs fn on the main thread: at once when already there, otherwise from the main loop.
// Not g_main_context_invoke: from a worker it runs fn right there whenever the main thread
// is outside gtk_main (before it starts, while the program ends), and fn touches WebKit.
void post_to_main(std::function<void()> fn) {
  if (std::this_thread::get_id() == main_thread_id) return fn();
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Bytes that own the text, without copying it.
GBytes* owned_bytes(std::string text) {
  auto* heap = new std::string(std::move(text));
  return g_bytes_new_with_free_func(heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
}

// Answers with a stream over `bytes` (taken over): WebKit reads it in chunks, a slice at a time.
void finish_with_bytes(WebKitURISchemeRequest* request, int status, const std::vector<std::pair<std::string, std::string>>& header_list,
                       GBytes* bytes) {
  auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : header_list) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_request(WebKitURISchemeRequest* request, const ProtocolResponse& r) {
  finish_with_bytes(request, r.status, r.headers, g_bytes_new(r.body.data(), r.body.size()));
}

class GtkApp;

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}
  const std::string& label() const override { return label_; }
  Status show() override {
    if (!window_) return support::fail("window destroyed");
    gtk_widget_show_all(window_);
    return {};
  }
  Status hide() override {
    if (!window_) return support::fail("window destroyed");
    gtk_widget_hide(window_);
    return {};
  }
  Status unminimize() override {
    if (!window_) return support::fail("window destroyed");
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  Status set_focus() override {
    if (!window_) return support::fail("window destroyed");
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  Status set_decorations(bool on) override {
    if (!window_) return support::fail("window destroyed");
    gtk_window_set_decorated(GTK_WINDOW(window_), on ? TRUE : FALSE);
    return {};
  }
  Status navigate(const std::string& url) override {
    if (!view_) return support::fail("window destroyed");
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  }
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }

  void eval(const std::string& script) {
    if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void destroyed() {
    window_ = nullptr;
    view_ = nullptr;
  }
  GtkWidget* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
};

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
    post_to_main([this, event, payload, only = std::move(only)] {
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
  Status build_tray(TrayOptions options) override;
  void exit(int code) override {
    post_to_main([this, code] { request_exit(code); });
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
    RunEvent ev{RunEventKind::exit_requested, code};
    if (on_run_) on_run_(*this, ev);
    exiting_ = true;
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  Status create_windows();
  GtkWidget* create_window(const WindowSettings& ws);
  void serve_app_scheme(WebKitURISchemeRequest* request);
  void serve_bulk_reply(WebKitURISchemeRequest* request, const std::string& id);
  void on_message(WebKitWebView* view, const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);

  Builder builder_;
  AppContext ctx_;
  std::vector<std::string> args_;
  WebKitWebContext* web_ctx_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>> windows_;
  std::unique_ptr<CallRouter> router_;
  std::unique_ptr<Autostart> autostart_;
  struct TrayEntry {
    TrayOptions options;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
  };
  std::vector<std::unique_ptr<TrayEntry>> trays_;
  RunEventCallback on_run_;
  // Marks the calls of a top-level frame; frames inside a page never see it.
  const std::string frame_key_ = new_frame_key();
  // Large replies waiting for the page to fetch them (filled from any thread).
  BulkReplies bulk_;
  bool automation_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;

  friend struct Callbacks;
};

struct Callbacks {
  struct MessageCtx {
    GtkApp* app;
    std::string label;
    WebKitWebView* view;
  };
};

Status GtkApp::init() {
  if (builder_.error) return support::fail(*builder_.error);
  main_thread_id = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) return support::fail("cannot open the display (is DISPLAY set?)");
  g_set_prgname(ctx_.config.main_binary_name.c_str());
  g_set_application_name(ctx_.config.product_name.c_str());

  // Page storage must persist across starts; keep WebKit's files in folders of our own.
  std::string data_dir, cache_dir;
  if (auto d = app_data_dir()) data_dir = (*d / "webview").string();
  if (const char* c = g_get_user_cache_dir()) cache_dir = (std::filesystem::path(c) / ctx_.config.identifier / "webview").string();
  GPtr<WebKitWebsiteDataManager> data_manager(data_dir.empty()
                                          ? webkit_website_data_manager_new_ephemeral()
                                          : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                            "base-cache-directory", cache_dir.c_str(), nullptr));
  web_ctx_ = webkit_web_context_new_with_website_data_manager(data_manager.get());

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_ctx_);
  auto register_scheme = [&](const std::string& scheme) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  };
  register_scheme("app");
  webkit_web_context_register_uri_scheme(
      web_ctx_, "app",
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkApp*>(self)->serve_app_scheme(request); }, this,
      nullptr);
  for (auto& [scheme, handler] : builder_.protocols) {
    register_scheme(scheme);
    auto* h = &handler;
    struct Ctx {
      GtkApp* app;
      ProtocolHandler* handler;
    };
    webkit_web_context_register_uri_scheme(
        web_ctx_, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          ProtocolRequest req;
          req.method = webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET";
          req.uri = webkit_uri_scheme_request_get_uri(request);
          req.path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
          g_object_ref(request);
          ProtocolResponder responder([request](ProtocolResponse r) {
            post_to_main([request, r = std::move(r)] {
              finish_request(request, r);
              g_object_unref(request);
            });
          });
          (*c->handler)(*c->app, req, responder);
        },
        new Ctx{this, h}, [](gpointer data) { delete static_cast<Ctx*>(data); });
  }

  const char* automation = std::getenv("VANTARO_AUTOMATION");
  automation_ = automation && std::string_view(automation) == "1";
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_ctx_, TRUE);
    g_signal_connect(web_ctx_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* app = static_cast<GtkApp*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app->ctx_.config.main_binary_name.c_str());
                       webkit_application_info_set_version(info, static_cast<guint64>(app->ctx_.package.version.major),
                                                           static_cast<guint64>(app->ctx_.package.version.minor),
                                                           static_cast<guint64>(app->ctx_.package.version.patch));
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                          auto* a = static_cast<GtkApp*>(s);
                                          auto it = a->windows_.find("main");
                                          if (it == a->windows_.end()) return nullptr;
                                          return it->second->view();
                                        }),
                                        app);
                     }),
                     this);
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
  gtk::register_plugins(*router_, builder_, *this);
  autostart_ = gtk::make_autostart(builder_, *this);
  return {};
}

void GtkApp::serve_app_scheme(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (auto id = bulk_path_id(path ? path : "")) return serve_bulk_reply(request, *id);
  ProtocolResponse r;
  if (auto asset = ctx_.assets ? ctx_.assets->resolve_asset(path ? path : "") : std::nullopt) {
    r.headers.emplace_back("Content-Type", asset->mime);
    if (asset->csp) r.headers.emplace_back("Content-Security-Policy", *asset->csp);
    r.body = std::move(asset->bytes);
  } else {
    r.status = 404;
  }
  finish_request(request, r);
}

// The reserved path: a large reply's bytes, once, streamed from the store without a copy.
void GtkApp::serve_bulk_reply(WebKitURISchemeRequest* request, const std::string& id) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  BulkAnswer a = bulk_.answer(method ? method : "GET", id);
  finish_with_bytes(request, a.status,
                    {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}},
                    owned_bytes(std::move(a.bytes)));
}

void GtkApp::on_message(WebKitWebView* view, const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) {
    GPtr<JSCValue> v(jsc_value_new_string(jsc_value_get_context(value), encode_reply(false, "\"malformed bridge message\"").c_str()));
    webkit_script_message_reply_return_value(reply, v.get());
    return;
  }
  char* text = jsc_value_to_string(value);
  auto posted = parse_posted_call(text);
  g_free(text);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  Responder responder([this, js, reply](bool ok, std::string json_text) {
    // The reply is built where the answer is made (a worker for slow commands); the main
    // thread only turns the finished text into the page's value, which must happen there.
    // A large one waits in the store and the page fetches it, so the value made here stays small.
    std::string reply_text = encode_reply(ok, json_text);
    json_text = std::string();
    support::make_ascii_json(reply_text);
    GBytes* bytes = owned_bytes(bulk_.hand_over(std::move(reply_text)));
    post_to_main([js, reply, bytes] {
      GPtr<JSCValue> v(jsc_value_new_string_from_bytes(js, bytes));
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, v.get());
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  if (!posted) return responder.reject_message(posted.error());
  Invoke call;
  call.command = std::move(posted->command);
  call.payload = std::move(posted->payload);
  call.responder = responder;
  call.window_label = label;
  call.main_frame = from_main_frame(*posted, frame_key_);
  const char* uri = webkit_web_view_get_uri(view);
  call.page_url = uri ? uri : "";
  router_->route(std::move(call));
}

GtkWidget* GtkApp::create_window(const WindowSettings& ws) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(ipc_init_script(frame_key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  for (const auto& extra : gtk::page_scripts(builder_)) {
    WebKitUserScript* s = webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vantaro", nullptr);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx_, "user-content-manager", ucm,
                                            "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                            "automation-presentation-type", WEBKIT_AUTOMATION_BROWSING_CONTEXT_PRESENTATION_WINDOW,
                                            nullptr));
  g_object_unref(ucm);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), ws.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(ws.width), static_cast<gint>(ws.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<gint>(ws.min_width);
  geometry.min_height = static_cast<gint>(ws.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), ws.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), ws.decorations);
  if (ctx_.default_window_icon) {
    const Icon& icon = *ctx_.default_window_icon;
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                             static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pb);
    g_object_unref(pb);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  auto impl = std::make_shared<GtkWindowImpl>(ws.label, window, WEBKIT_WEB_VIEW(view));
  windows_[ws.label] = impl;

  auto* mctx = new Callbacks::MessageCtx{this, ws.label, WEBKIT_WEB_VIEW(view)};
  g_signal_connect_data(ucm, "script-message-with-reply-received::vantaro",
                        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer d) -> gboolean {
                          auto* c = static_cast<Callbacks::MessageCtx*>(d);
                          c->app->on_message(c->view, c->label, value, reply);
                          return TRUE;
                        }),
                        mctx, [](gpointer d, GClosure*) { delete static_cast<Callbacks::MessageCtx*>(d); }, GConnectFlags(0));
  // A new document has no callbacks any more: drop its window's subscriptions.
  struct LoadCtx {
    GtkApp* app;
    std::string label;
  };
  g_signal_connect_data(view, "load-changed",
                        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer d) {
                          auto* c = static_cast<LoadCtx*>(d);
                          if (ev == WEBKIT_LOAD_COMMITTED) c->app->router_->events().forget_window(c->label);
                        }),
                        new LoadCtx{this, ws.label}, [](gpointer d, GClosure*) { delete static_cast<LoadCtx*>(d); }, GConnectFlags(0));
  g_signal_connect_data(window, "delete-event",
                        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                          auto* c = static_cast<LoadCtx*>(d);
                          auto it = c->app->windows_.find(c->label);
                          if (it == c->app->windows_.end()) return FALSE;
                          WindowEvent ev{WindowEventKind::close_requested};
                          for (auto& l : c->app->builder_.window_listeners) l(*it->second, ev);
                          return ev.prevent_close ? TRUE : FALSE;
                        }),
                        new LoadCtx{this, ws.label}, [](gpointer d, GClosure*) { delete static_cast<LoadCtx*>(d); }, GConnectFlags(0));
  g_signal_connect_data(window, "destroy",
                        G_CALLBACK(+[](GtkWidget*, gpointer d) {
                          auto* c = static_cast<LoadCtx*>(d);
                          auto it = c->app->windows_.find(c->label);
                          if (it == c->app->windows_.end()) return;
                          WindowEvent ev{WindowEventKind::destroyed};
                          for (auto& l : c->app->builder_.window_listeners) l(*it->second, ev);
                          it->second->destroyed();
                        }),
                        new LoadCtx{this, ws.label}, [](gpointer d, GClosure*) { delete static_cast<LoadCtx*>(d); }, GConnectFlags(0));
  // window.close() from a page: under automation it ends the session's program; otherwise ignored,
  // since the tray application must keep running.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     if (app->automation_) app->request_exit(0);
                   }),
                   this);

  std::string url;
#ifdef VANTARO_DEV_SERVER
  url = ctx_.config.dev_url + ws.url;
#else
  url = "app://localhost/" + ws.url;
#endif
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  if (ws.visible) gtk_widget_show_all(window);
  return window;
}

Status GtkApp::create_windows() {
  for (const auto& ws : ctx_.config.windows) {
    if (windows_.count(ws.label)) return support::fail(fmt::format("a window with the label `{}` already exists", ws.label));
    if (!create_window(ws)) return support::fail(fmt::format("could not create window `{}`", ws.label));
  }
  return {};
}

Status GtkApp::build_tray(TrayOptions options) {
  // The indicator takes its image from a file: keep it in the data folder, and in the private
  // temporary folder only when there is no data folder at all.
  auto data = app_data_dir();
  auto dir = data ? Result<std::filesystem::path>(*data / "tray") : platform::private_temp_dir("vantaro");
  if (dir) {
    if (auto st = support::create_dirs(*dir); !st) dir = support::fail(fmt::format("create {}: {}", dir->string(), st.error()));
  }
  if (!dir) return support::fail("tray icon folder: " + dir.error());
  const std::string icon_name = "vantaro-tray";
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(options.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon.width),
                                           static_cast<int>(options.icon.height), static_cast<int>(options.icon.width * 4), nullptr, nullptr);
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* err = nullptr;
  gboolean encoded = gdk_pixbuf_save_to_buffer(pb, &png, &png_size, "png", &err, nullptr);
  g_object_unref(pb);
  if (!encoded) {
    std::string msg = err ? err->message : "cannot encode the tray icon";
    g_clear_error(&err);
    return support::fail(msg);
  }
  auto written = support::write_file_atomic(*dir / (icon_name + ".png"), std::string_view(png, png_size));
  g_free(png);
  if (!written) return support::fail("write the tray icon: " + written.error());

  auto entry = std::make_unique<TrayEntry>();
  entry->options = std::move(options);
  entry->menu = gtk_menu_new();
  struct ItemCtx {
    GtkApp* app;
    TrayEntry* entry;
    std::string id;
  };
  for (const auto& item : entry->options.menu) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    g_signal_connect_data(mi, "activate",
                          G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                            auto* c = static_cast<ItemCtx*>(d);
                            if (c->entry->options.on_menu_event) c->entry->options.on_menu_event(*c->app, c->id);
                          }),
                          new ItemCtx{this, entry.get(), item.id}, [](gpointer d, GClosure*) { delete static_cast<ItemCtx*>(d); },
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(entry->menu), mi);
  }
  gtk_widget_show_all(entry->menu);

  entry->indicator = app_indicator_new(entry->options.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!entry->indicator) return support::fail("cannot create the tray icon");
  app_indicator_set_icon_theme_path(entry->indicator, dir->c_str());
  app_indicator_set_icon_full(entry->indicator, icon_name.c_str(), entry->options.tooltip.c_str());
  // Tray hosts show the title as the icon's tooltip; the protocol has no other tooltip.
  app_indicator_set_title(entry->indicator, entry->options.tooltip.c_str());
  app_indicator_set_menu(entry->indicator, GTK_MENU(entry->menu));
  app_indicator_set_status(entry->indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays_.push_back(std::move(entry));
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
