/*
 * Wires the GTK shell's plugins into the call router from the builder. App, path, resources and
 * window commands are always registered, the image, menu, tray and webview groups always answer as
 * unsupported, and opener, dialog, autostart and notification depend on the builder's sections.
 * make_autostart gives the XDG implementation or a stub whose every call fails. page_scripts adds
 * the link-click hook only when the opener sends links to the system handler.
 */
#include "shell/gtk/plugins.h"

#include "shell/plugins/plugins.h"

namespace shell::gtk {
namespace {

// Stands in when the builder has no autostart section, so callers always hold an Autostart and get
// an error instead of a null pointer.
class NoAutostart final : public Autostart {
 public:
  Status enable() override { return support::fail("autostart plugin not registered"); }
  Status disable() override { return support::fail("autostart plugin not registered"); }
  Result<bool> is_enabled() override { return support::fail("autostart plugin not registered"); }
};

}  // namespace

void register_plugins(CallRouter& router, const Builder& builder, PluginHost& host) {
  const AppContext& ctx = host.context();
  plugins::register_app(router, {ctx.config.product_name, ctx.config.version, ctx.config.identifier});
  plugins::register_path(router, host.app(), ctx.config.identifier);
  plugins::register_resources(router);
  register_window_commands(router, host);
  // Granted to the page but not carried out by this shell: such calls get a clear answer.
  for (const char* group : {"image", "menu", "tray", "webview"}) router.add_unsupported_plugin(group);
  if (builder.opener) plugins::register_opener(router, open_with_desktop);
  if (builder.dialog) register_dialog(router, host);
  if (builder.autostart) plugins::register_autostart(router, host.app());
  // Enabling notification only turns its calls into the unsupported answer; nothing here carries
  // them out.
  if (builder.notification) router.add_unsupported_plugin("notification");
}

std::unique_ptr<Autostart> make_autostart(const Builder& builder, PluginHost& host) {
  if (!builder.autostart) return std::make_unique<NoAutostart>();
  const ShellConfig& c = host.context().config;
  return std::make_unique<plugins::XdgAutostart>(c.main_binary_name, c.product_name, builder.autostart->args);
}

std::vector<std::string> page_scripts(const Builder& builder) {
  std::vector<std::string> scripts;
  // With no opener, or links kept in the page, the list is empty.
  if (builder.opener && builder.opener->open_links_in_system_handler) scripts.push_back(link_hook_script());
  return scripts;
}

// Built once and returned by reference for the program's life. The hook acts only on plain left
// clicks (no meta or alt) on links that open a new window or carry ctrl or shift, with http,
// https, mailto or tel addresses. Its non-writable flag keeps a second injection from adding a
// second listener.
const std::string& link_hook_script() {
  // Runs last in the click's bubbling (on window), so a page handler that cancelled the click
  // has already done so.
  static const std::string script = R"JS((function () {
  if (window.__VANTARO_LINK_HOOK__) return;
  Object.defineProperty(window, "__VANTARO_LINK_HOOK__", { value: true });
  var schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var start = e.target instanceof Element ? e.target : (e.target && e.target.parentElement);
    var link = start && start.closest("a[href]");
    if (!link || typeof link.href !== "string") return;
    var target = (link.getAttribute("target") || "").toLowerCase();
    var newWindow = target !== "" && target !== "_self" && target !== "_parent" && target !== "_top";
    if (!newWindow && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    if (window.__VANTARO_IPC__) window.__VANTARO_IPC__.invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });
})();)JS";
  return script;
}

}  // namespace shell::gtk
