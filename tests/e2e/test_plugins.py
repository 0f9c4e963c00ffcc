"""The shell's plugins in the real program: events, the URL opener and its
link-click hook, the file dialog, autostart, and the permission check."""

import os
import unittest

from harness import E2ETestCase, webdriver
from harness.default_apps import install_default_handler
from harness.procs import wait_until

ROOT_RENDERED = ("return document.readyState === 'complete' && "
                 "!!document.getElementById('root') && document.getElementById('root').children.length > 0")

# One page call; the answer (or the error the page would see) comes back as {ok, value|error}.
INVOKE = """
const done = arguments[arguments.length - 1];
window.__VANTARO_IPC__.invoke(arguments[0], arguments[1])
  .then(v => done({ok: true, value: v === undefined ? null : v}), e => done({ok: false, error: String(e)}));
"""

# Subscribes the page to an event; what arrives is kept in window.__e2eEvents[name].
LISTEN = """
const [name, done] = [arguments[0], arguments[arguments.length - 1]];
const ipc = window.__VANTARO_IPC__;
window.__e2eEvents = window.__e2eEvents || {};
const got = window.__e2eEvents[name] = window.__e2eEvents[name] || [];
const handler = ipc.transformCallback(msg => got.push(msg));
ipc.invoke("plugin:event|listen", {event: name, target: {kind: "Any"}, handler})
  .then(id => done({ok: true, value: id}), e => done({ok: false, error: String(e)}));
"""

RECEIVED = "return (window.__e2eEvents || {})[arguments[0]] || []"

# Clicks a link made for the test with a synthetic click and reports whether the link-click
# hook took it (it calls preventDefault exactly when it hands the address to the opener).
# A listener added after the hook keeps every click from navigating the page.
CLICK = """
const [attrs, init, pageCancels] = arguments;
const a = document.createElement("a");
for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v);
a.textContent = "link";
const inner = document.createElement("span");
a.appendChild(inner);
document.body.appendChild(a);
const original = Event.prototype.preventDefault;
if (pageCancels) a.addEventListener("click", e => original.call(e));
const stop = e => original.call(e);
window.addEventListener("click", stop);
const ev = new MouseEvent("click", Object.assign({bubbles: true, cancelable: true, button: 0}, init));
let taken = false;
ev.preventDefault = function () { taken = true; original.call(this); };
inner.dispatchEvent(ev);
window.removeEventListener("click", stop);
a.remove();
return taken;
"""


def stand_in_opener(desk):
    """The desktop's handler for every scheme the opener takes: appends its arguments, one a line, to a file."""
    record = desk.path("opened.txt")
    install_default_handler(desk, "standin-opener", f"for a in \"$@\"; do printf '%s\\n' \"$a\" >> '{record}'; done\n",
                            ["http", "https", "mailto", "tel"])
    return None, record


def opened(record):
    try:
        with open(record) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


class PluginsTest(E2ETestCase):
    def start(self, with_opener=False):
        """The program on its page; with_opener: a stand-in default handler of links, whose record is self.record."""
        binary = self.vantaro_bin()
        self.desk = self.desktop()
        env = None
        if with_opener:
            env, self.record = stand_in_opener(self.desk)
        app = webdriver.launch(self.desk, binary, extra_env=env)
        self.addCleanup(app.close)
        wait_until(lambda: app.wd.execute(ROOT_RENDERED), timeout=60, message="page rendered")
        return app

    def invoke(self, app, command, args=None):
        return app.wd.execute_async(INVOKE, command, args or {}, timeout=60)

    def assert_ok(self, answer):
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def test_events_reach_the_page_until_it_unlistens(self):
        app = self.start()
        ping = self.assert_ok(app.wd.execute_async(LISTEN, "e2e-ping", timeout=60))
        self.assert_ok(app.wd.execute_async(LISTEN, "e2e-sentinel", timeout=60))

        self.assert_ok(self.invoke(app, "plugin:event|emit", {"event": "e2e-ping", "payload": {"n": 1, "text": "你好"}}))
        got = wait_until(lambda: app.wd.execute(RECEIVED, "e2e-ping"), timeout=30, message="the first event")
        self.assertEqual(got, [{"event": "e2e-ping", "id": ping, "payload": {"n": 1, "text": "你好"}}])

        cases = [
            ({"kind": "Window", "label": "main"}, True),
            ({"kind": "Window", "label": "elsewhere"}, False),
            ({"kind": "Any"}, True),
        ]
        expected = [1]
        for n, (target, delivered) in enumerate(cases, start=2):
            self.assert_ok(self.invoke(app, "plugin:event|emit_to", {"target": target, "event": "e2e-ping", "payload": {"n": n}}))
            if delivered:
                expected.append(n)
        self.assert_ok(self.invoke(app, "plugin:event|unlisten", {"event": "e2e-ping", "eventId": ping}))
        self.assert_ok(self.invoke(app, "plugin:event|emit", {"event": "e2e-ping", "payload": {"n": 99}}))
        # Events arrive in the order they were sent: once the sentinel is in, so is anything before it.
        self.assert_ok(self.invoke(app, "plugin:event|emit", {"event": "e2e-sentinel", "payload": None}))
        wait_until(lambda: app.wd.execute(RECEIVED, "e2e-sentinel"), timeout=30, message="the sentinel event")
        got = app.wd.execute(RECEIVED, "e2e-ping")
        self.assertEqual([m["payload"]["n"] for m in got], expected)

    def test_open_url_hands_the_address_to_the_system_handler(self):
        app = self.start(with_opener=True)
        record = self.record
        for url in ["https://example.com/a b?x=1&y=$(id)", "mailto:support@example.com", "tel:10086", "http://example.com/"]:
            self.assertIsNone(self.assert_ok(self.invoke(app, "plugin:opener|open_url", {"url": url})))
            # Answered once the handler has started, not when it is done.
            wait_until(lambda: opened(record)[-1:] == [url], timeout=30, message=f"the handler to get {url}")
        refused = [
            ("plugin:opener|open_url", {"url": "file:///etc/passwd"},
             "the URL opener refuses file:///etc/passwd: it is not an address it may open"),
            ("plugin:opener|open_path", {"path": "/etc/passwd"}, "Command plugin:opener|open_path not allowed by ACL"),
        ]
        for command, args, error in refused:
            self.assertEqual(self.invoke(app, command, args), {"ok": False, "error": error})
        self.assertEqual(len(opened(record)), 4)

    def test_link_click_hook(self):
        app = self.start(with_opener=True)
        record = self.record
        blank = {"href": "https://example.com/new", "target": "_blank"}
        same = {"href": "https://example.com/same"}
        cases = [
            ("new-window link", blank, {}, False, True),
            ("named new window", {"href": "mailto:a@example.com", "target": "other"}, {}, False, True),
            ("ctrl click", same, {"ctrlKey": True}, False, True),
            ("shift click on tel", {"href": "tel:10086"}, {"shiftKey": True}, False, True),
            ("plain click", same, {}, False, False),
            ("target _self", {"href": "https://example.com/", "target": "_self"}, {}, False, False),
            ("meta held", blank, {"metaKey": True}, False, False),
            ("alt held", blank, {"altKey": True}, False, False),
            ("ctrl with alt", same, {"ctrlKey": True, "altKey": True}, False, False),
            ("middle button", blank, {"button": 1}, False, False),
            ("cancelled by the page", blank, {}, True, False),
            ("ftp scheme", {"href": "ftp://example.com/", "target": "_blank"}, {}, False, False),
            ("file scheme", {"href": "file:///etc/passwd", "target": "_blank"}, {}, False, False),
        ]
        taken = []
        for name, attrs, init, page_cancels, want in cases:
            with self.subTest(name):
                got = app.wd.execute(CLICK, attrs, init, page_cancels)
                self.assertEqual(got, want)
                if got:
                    taken.append(attrs["href"])
        wait_until(lambda: sorted(opened(record)) == sorted(taken), timeout=30,
                   message=f"the opener to get {taken} (has {opened(record)})")

        # A real click through WebDriver on a link that opens a new window.
        app.wd.execute("""
            const a = document.createElement("a");
            a.id = "e2e-link"; a.href = "https://example.com/clicked"; a.target = "_blank";
            a.textContent = "open"; a.style.cssText = "position:fixed;left:10px;top:10px;z-index:99999;padding:8px;background:#fff";
            document.body.appendChild(a);""")
        app.wd.find("#e2e-link").click()
        wait_until(lambda: "https://example.com/clicked" in opened(record), timeout=30, message="the clicked link")
        self.assertEqual(app.wd.execute("return location.href"), "app://localhost/index.html")

    def test_file_dialog_opens_and_a_close_request_cancels_it(self):
        app = self.start()
        app.wd.execute("""
            window.__e2eDialog = undefined;
            window.__VANTARO_IPC__.invoke("plugin:dialog|open",
                {options: {multiple: true, filters: [{name: "图片", extensions: ["jpg", "jpeg", "png", "gif", "webp"]}]}})
              .then(v => { window.__e2eDialog = {ok: true, value: v}; }, e => { window.__e2eDialog = {ok: false, error: String(e)}; });
        """)
        x11 = self.desk.x11()
        chooser = x11.wait_window(name="选择文件", pid=app.pid, viewable=True, timeout=30)
        self.desk.screenshot("file-chooser")
        self.assertIsNone(app.wd.execute("return window.__e2eDialog === undefined ? null : window.__e2eDialog"))
        x11.request_close(chooser)
        answer = wait_until(lambda: app.wd.execute("return window.__e2eDialog || null"), timeout=30,
                            message="the dialog's answer")
        self.assertEqual(answer, {"ok": True, "value": None})
        wait_until(lambda: not x11.find(name="选择文件", pid=app.pid, viewable=True), timeout=30,
                   message="the chooser to go away")

    def test_autostart_entry_and_other_granted_commands(self):
        app = self.start()
        entry = os.path.join(self.desk.env["XDG_CONFIG_HOME"], "autostart", "vantaro.desktop")
        self.assertIsNone(self.assert_ok(self.invoke(app, "plugin:autostart|enable")))
        with open(entry) as f:
            text = f.read()
        self.assertIn(f'\nExec="{self.vantaro_bin()}" --hidden\n', text)
        self.assertIs(self.assert_ok(self.invoke(app, "plugin:autostart|is_enabled")), True)
        self.assertIsNone(self.assert_ok(self.invoke(app, "plugin:autostart|disable")))
        self.assertFalse(os.path.exists(entry))
        self.assertIs(self.assert_ok(self.invoke(app, "plugin:autostart|is_enabled")), False)

        cases = [
            ("plugin:window|is_visible", {}, {"ok": True, "value": True}),
            ("plugin:window|title", {}, {"ok": True, "value": "Vantaro"}),
            ("plugin:window|is_maximized", {}, {"ok": True, "value": False}),
            ("plugin:window|get_all_windows", {}, {"ok": True, "value": ["main"]}),
            ("plugin:app|name", {}, {"ok": True, "value": "Vantaro"}),
            ("plugin:path|join", {"paths": ["a", "b"]}, {"ok": True, "value": "a/b"}),
            ("plugin:window|set_title", {"value": "x"}, {"ok": False, "error": "Command plugin:window|set_title not allowed by ACL"}),
            ("plugin:menu|new", {}, {"ok": False, "error": "plugin:menu|new is not available in this shell"}),
            ("plugin:notification|notify", {}, {"ok": False, "error": "plugin:notification|notify is not available in this shell"}),
            ("no_such_command", {}, {"ok": False, "error": "Command no_such_command not found"}),
        ]
        for command, args, want in cases:
            with self.subTest(command):
                self.assertEqual(self.invoke(app, command, args), want)


if __name__ == "__main__":
    unittest.main()
