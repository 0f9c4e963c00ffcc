/*
 * Builds and drives one GTK toplevel window that holds a single WebKit web view. create_window
 * first fills a user content manager with the bridge script (at document start), the page scripts
 * (at document end) and a script message handler that can reply. It then creates the view on the
 * shared web context, puts it in a hidden toplevel, and routes each GTK or WebKit signal it
 * connects to one of the caller's WindowSignals callbacks. open_window then loads the first URL
 * and shows the window. GtkWindowImpl's methods act on the stored widget and view pointers, and
 * fail with "window destroyed" once destroyed() has cleared them. show_crash_page swaps in a local
 * page whose repair link is caught by the decide-policy handler and never loaded.
 */
#include "shell/gtk/window.h"

#include <string_view>

#include "shell/gtk/context_menu.h"
#include "shell/gtk/gobject.h"

namespace shell::gtk {

// gtk_widget_show_all shows the toplevel and the view inside it, so a window created hidden
// appears with its page.
Status GtkWindowImpl::show() {
  if (!window_) return support::fail("window destroyed");
  gtk_widget_show_all(window_);
  return {};
}
// Hiding keeps the widgets and the loaded page; a later show() brings back the same document.
Status GtkWindowImpl::hide() {
  if (!window_) return support::fail("window destroyed");
  gtk_widget_hide(window_);
  return {};
}
Status GtkWindowImpl::unminimize() {
  if (!window_) return support::fail("window destroyed");
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}
// gtk_window_present raises the window, restores it if minimized and asks for keyboard focus; the
// window manager decides how much of that happens.
Status GtkWindowImpl::set_focus() {
  if (!window_) return support::fail("window destroyed");
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}
Status GtkWindowImpl::set_decorations(bool on) {
  if (!window_) return support::fail("window destroyed");
  gtk_window_set_decorated(GTK_WINDOW(window_), on ? TRUE : FALSE);
  return {};
}
// Only view_ is checked, because destroyed() clears view_ and window_ together.
Status GtkWindowImpl::navigate(const std::string& url) {
  if (!view_) return support::fail("window destroyed");
  webkit_web_view_load_uri(view_, url.c_str());
  return {};
}
// Runs without a cancellable or callback, so the script's result and any exception are dropped. On
// a destroyed window it does nothing instead of failing like the other methods.
void GtkWindowImpl::eval(const std::string& script) {
  if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

// Injects into the top frame only, and the null allow and block lists apply it to every URL. The
// manager takes its own reference, so the local one is released right after adding.
void add_script(WebKitUserContentManager* ucm, const std::string& source, WebKitUserScriptInjectionTime when) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

std::shared_ptr<GtkWindowImpl> create_window(const WindowSettings& ws, const WindowParts& parts, WindowSignals signals) {
  GPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  // The bridge goes in at document start so it exists before any of the page's own scripts run.
  add_script(ucm.get(), parts.bridge_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  for (const auto& extra : parts.page_scripts) add_script(ucm.get(), extra, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
  // Page messages sent under this name arrive as the detailed signal connected below; the null
  // world name means the page's default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), "vantaro", nullptr);

  // Built with g_object_new because the web context, content manager and automation flag are
  // construction properties that cannot be set on a finished view.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.web_context, "user-content-manager", ucm.get(),
                                            "is-controlled-by-automation", parts.automation ? TRUE : FALSE,
                                            "automation-presentation-type", WEBKIT_AUTOMATION_BROWSING_CONTEXT_PRESENTATION_WINDOW,
                                            nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), ws.title.c_str());
  // The default size applies only to the first show; once the window has been shown, resizing goes
  // through the window manager.
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(ws.width), static_cast<gint>(ws.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<gint>(ws.min_width);
  geometry.min_height = static_cast<gint>(ws.min_height);
  // Only GDK_HINT_MIN_SIZE is passed, so the zeroed other fields of the geometry struct are
  // ignored.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), ws.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), ws.decorations);
  if (parts.icon) {
    const Icon& icon = *parts.icon;
    // 8 bits per channel with alpha, so each row is width*4 bytes; a 32-pixel-wide icon has a
    // 128-byte row stride. No destroy function is given, so the pixbuf reads icon.rgba in place
    // and never frees it.
    GPtr<GdkPixbuf> pb(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window), pb.get());
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  // Only the view is shown; the toplevel stays hidden until show() or open_window makes it
  // visible.
  gtk_widget_show(view);

  auto* web_view = WEBKIT_WEB_VIEW(view);
  // Returning TRUE tells WebKit the message is taken and will be answered through the reply
  // object, which the callback receives together with the view.
  connect<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
      ucm.get(), "script-message-with-reply-received::vantaro",
      [web_view, on = std::move(signals.script_message)](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) {
        on(web_view, value, reply);
        return TRUE;
      });
  connect<gboolean(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*)>(
      view, "context-menu", [](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*) {
        // Under WebKit's signal rules, TRUE stops the default menu, so no menu appears when
        // only_edit_entries answers true.
        return only_edit_entries(menu) ? TRUE : FALSE;
      });
  // A new document has no callbacks any more: the owner drops its subscriptions.
  connect<void(WebKitWebView*, WebKitLoadEvent)>(view, "load-changed",
                                                 [on = std::move(signals.document_committed)](WebKitWebView*, WebKitLoadEvent ev) {
                                                   // WEBKIT_LOAD_COMMITTED fires once per navigation,
                                                   // reloads included, when the new document replaces
                                                   // the old one; the other load stages are ignored.
                                                   if (ev == WEBKIT_LOAD_COMMITTED) on();
                                                 });
  connect<gboolean(GtkWidget*, GdkEvent*)>(window, "delete-event", [on = std::move(signals.close_requested)](GtkWidget*, GdkEvent*) {
    // TRUE stops GTK's default handler from destroying the window, so a close_requested that
    // returns true keeps the window open.
    return on() ? TRUE : FALSE;
  });
  connect<void(GtkWidget*)>(window, "destroy", [on = std::move(signals.destroyed)](GtkWidget*) { on(); });
  // The close signal comes from the page's window.close(); the GTK window is not closed here, and
  // the owner decides what to do.
  connect<void(WebKitWebView*)>(view, "close", [on = std::move(signals.page_closed)](WebKitWebView*) { on(); });
  connect<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
      view, "web-process-terminated",
      [on = std::move(signals.web_process_ended)](WebKitWebView*, WebKitWebProcessTerminationReason) { on(); });
  connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
      view, "decide-policy",
      [on = std::move(signals.repair_requested)](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
        // New-window and response decisions return FALSE, so WebKit applies its default handling
        // to them.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The comparison is exact, so the repair URI with a query or fragment added is not caught
        // and loads like any other address.
        if (!uri || std::string_view(uri) != kRepairUri) return FALSE;
        webkit_policy_decision_ignore(decision);
        on();
        return TRUE;
      });
  // The toplevel owns the view through the container; GtkWindowImpl stores only raw pointers to
  // both.
  return std::make_shared<GtkWindowImpl>(ws.label, window, web_view);
}

void show_crash_page(GtkWindowImpl& window) {
  // After destroyed() there is no view, and the call does nothing.
  if (!window.view()) return;
  const std::string html = std::string(
                               "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Vantaro</title>"
                               "<style>body{font-family:sans-serif;margin:15vh auto;max-width:32em;text-align:center;color:#333}"
                               "a{display:inline-block;margin-top:1.5em;padding:.6em 1.4em;border-radius:6px;background:#2563eb;"
                               "color:#fff;text-decoration:none}</style></head><body>"
                               "<h2>界面多次意外退出</h2><p>界面在短时间内反复崩溃，已停止自动重新加载。</p>"
                               "<a id=\"repair\" href=\"") +
                           kRepairUri + "\">恢复内置界面</a></body></html>";
  // The page is given about:blank as its base address, and its repair link points to the absolute
  // kRepairUri, which the decide-policy handler intercepts.
  webkit_web_view_load_html(window.view(), html.c_str(), "about:blank");
}

void open_window(GtkWindowImpl& window, const std::string& url, bool visible) {
  // Loading starts first; when visible is false the window stays hidden while the page loads,
  // until a later show().
  webkit_web_view_load_uri(window.view(), url.c_str());
  if (visible) gtk_widget_show_all(window.gtk_window());
}

}  // namespace shell::gtk
