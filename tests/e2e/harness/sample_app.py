#!/usr/bin/python3
"""A small GTK + WebKit program shaped like the real client, to prove the
harness on: one window with a page from app://localhost/, a tray indicator
("main") with a menu, close hides the window, the tray's Quit ends it.

Automation is allowed only with VANTARO_AUTOMATION=1. --hidden starts with
the window unmapped. Events go, one a line, to $VANTARO_SAMPLE_LOG.
"""

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

try:
    gi.require_version("AyatanaAppIndicator3", "0.1")
    from gi.repository import AyatanaAppIndicator3 as AppIndicator  # noqa: E402
except (ValueError, ImportError):
    AppIndicator = None

PAGES = {
    "/index.html": ("text/html", """<!doctype html>
<html><head><meta charset="utf-8"><title>Vantaro</title>
<script type="module" src="/assets/index-sample.js"></script></head>
<body><div id="root"></div></body></html>"""),
    "/assets/index-sample.js": ("text/javascript", """
const root = document.getElementById('root');
root.innerHTML = `<h1 id="greeting">你好, sample</h1>
  <input id="name" placeholder="name">
  <button id="go">Go</button>
  <p id="out"></p>
  <a href="#second" id="link">Second page</a>`;
document.getElementById('go').addEventListener('click', () => {
  document.getElementById('out').textContent = 'clicked ' + document.getElementById('name').value;
});
window.sampleReady = true;
"""),
}


def log(event):
    path = os.environ.get("VANTARO_SAMPLE_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(event + "\n")


def serve(request):
    mime, body = PAGES.get(request.get_path(), (None, None))
    if body is None:
        request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not found", Gio.IOErrorEnum.NOT_FOUND))
        return
    data = body.encode()
    request.finish(Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data)), len(data), mime)


def main():
    hidden = "--hidden" in sys.argv[1:]
    automation = os.environ.get("VANTARO_AUTOMATION") == "1"

    ctx = WebKit2.WebContext.new()
    ctx.register_uri_scheme("app", serve)
    security = ctx.get_security_manager()
    security.register_uri_scheme_as_secure("app")
    security.register_uri_scheme_as_cors_enabled("app")
    content = WebKit2.UserContentManager()

    window = Gtk.Window(title="Vantaro")
    window.set_default_size(900, 640)
    view = WebKit2.WebView(web_context=ctx, user_content_manager=content,
                           is_controlled_by_automation=automation)
    window.add(view)

    def quit_app(*_):
        log("quit")
        Gtk.main_quit()

    def on_delete(*_):
        window.hide()
        log("hidden")
        return True  # close only hides; the tray's Quit ends the program

    def show_window(*_):
        window.show_all()
        window.present()
        log("shown")

    window.connect("delete-event", on_delete)
    view.connect("close", quit_app)

    if automation:
        # Must be set before the main loop runs, or the driver's new session hangs.
        ctx.set_automation_allowed(True)

        def on_automation(_ctx, session):
            info = WebKit2.ApplicationInfo()
            info.set_name("vantaro-sample")
            info.set_version(1, 0, 0)
            session.set_application_info(info)
            session.connect("create-web-view", lambda _s: view)

        ctx.connect("automation-started", on_automation)

    indicator = None
    if AppIndicator is not None:
        indicator = AppIndicator.Indicator.new(
            "main", "applications-internet", AppIndicator.IndicatorCategory.APPLICATION_STATUS)
        indicator.set_title("Vantaro Sample")
        menu = Gtk.Menu()
        for label, handler, sensitive in (("Show Window", show_window, True),
                                          ("Disabled Item", lambda *_: log("disabled-clicked"), False),
                                          (None, None, True),
                                          ("Quit", quit_app, True)):
            item = Gtk.SeparatorMenuItem() if label is None else Gtk.MenuItem(label=label)
            if handler:
                item.connect("activate", handler)
            item.set_sensitive(sensitive)
            menu.append(item)
        menu.show_all()
        indicator.set_menu(menu)
        indicator.set_status(AppIndicator.IndicatorStatus.ACTIVE)

    view.load_uri("app://localhost/index.html")
    if hidden:
        view.show()
        log("started-hidden")
    else:
        window.show_all()
        log("started")
    Gtk.main()
    log("exit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
