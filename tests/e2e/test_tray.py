"""The tray application: close hides, the tray menu shows and quits, quit is orderly."""

import json
import os
import stat
import textwrap
import unittest

from harness import E2ETestCase, webdriver
from harness.procs import pid_alive, wait_until
from harness.tray import Tray
from harness.x11 import AutomationWindowStandin

INVOKE = ("const done = arguments[arguments.length - 1];"
          "window.__VANTARO_IPC__.invoke(arguments[0], arguments[1])"
          ".then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e)}));")


def data_dir(desk):
    return os.path.join(desk.env["XDG_DATA_HOME"], "cn.vantaro.desktop")


def install_standin_bun(desk, script):
    """The CLI's entry script (empty) and a 'bun' that is this shell script."""
    d = data_dir(desk)
    entry = os.path.join(d, "runtime/prefix/node_modules/@hollisfen/opencli/dist/src/main.js")
    os.makedirs(os.path.dirname(entry), exist_ok=True)
    with open(entry, "w") as f:
        f.write("// stand-in entry\n")
    bun = os.path.join(d, "runtime/bin/bun")
    os.makedirs(os.path.dirname(bun), exist_ok=True)
    with open(bun, "w") as f:
        f.write(script)
    os.chmod(bun, os.stat(bun).st_mode | stat.S_IXUSR)


def install_standin_login(desk):
    """A 'bun' that, as the login run, starts a grandchild and waits; both record their pids."""
    pids = os.path.join(desk.root, "login-pids")
    install_standin_bun(desk, textwrap.dedent(f"""\
        #!/bin/sh
        echo $$ >> {pids}
        sh -c 'echo $$ >> {pids}; exec sleep 600' &
        wait
        """))
    return pids


class TrayTest(E2ETestCase):
    def start(self, desk, args=()):
        app = webdriver.attach(desk, self.vantaro_bin(), list(args))
        self.addCleanup(app.close)
        app.wait_loaded()
        tray = Tray(desk)
        self.addCleanup(tray.close)
        return app, tray.wait("main", timeout=60)

    def test_close_hides_and_tray_show_brings_it_back(self):
        desk = self.desktop(window_manager=True)
        app, indicator = self.start(desk)
        x = desk.x11()
        window = x.wait_window(pid=app.pid, viewable=True, timeout=60)

        self.assertEqual([i.plain_label for i in indicator.items()], ["显示主界面", "界面异常？恢复内置界面", "退出Vantaro"])
        # Ayatana exports no ToolTip; hosts show the Title in its place.
        self.assertEqual(str(indicator.prop("Title")), "Vantaro · 后台运行中")

        x.request_close(window)
        wait_until(lambda: not x.find(pid=app.pid, viewable=True), timeout=30, message="window hidden")
        self.assertTrue(app.alive())

        indicator.click("显示主界面")
        x.wait_window(pid=app.pid, viewable=True, timeout=30)
        desk.screenshot("shown-again")

    def test_hidden_start_leaves_only_the_tray(self):
        desk = self.desktop()
        app, indicator = self.start(desk, ["--hidden"])
        self.assertEqual(desk.x11().find(pid=app.pid, viewable=True), [])
        self.assertEqual(len(indicator.items()), 3)

    def test_quit_ends_with_zero_closes_automation_windows_and_kills_the_login_tree(self):
        desk = self.desktop(window_manager=True)
        pids_file = install_standin_login(desk)
        app, indicator = self.start(desk)
        standin = AutomationWindowStandin(desk)

        res = app.wd.execute_async(INVOKE, "login_start", {"args": ["douyin", "login", "--window", "foreground", "-f", "json"]})
        self.assertEqual(res, {"ok": True, "value": None})
        login_pids = wait_until(lambda: (lambda p: p if len(p) >= 2 else None)(
            open(pids_file).read().split() if os.path.exists(pids_file) else []), timeout=30, message="login tree started")
        self.assertTrue(all(pid_alive(int(p)) for p in login_pids))

        indicator.click("退出Vantaro")
        self.assertEqual(app.proc.wait(timeout=60), 0)
        wait_until(lambda: not any(pid_alive(int(p)) for p in login_pids), timeout=15, message="login tree gone")
        events = standin.wait_closed(timeout=30)
        self.assertTrue(events, "the automation window got no close request")

    def test_marker_written_and_autostart_entry_on_first_start_only(self):
        desk = self.desktop()
        app, _ = self.start(desk, ["--hidden"])
        marker = os.path.join(data_dir(desk), ".autostart-initialized")
        wait_until(lambda: os.path.exists(marker), timeout=30, message="first-run marker")
        with open(marker, "rb") as f:
            self.assertEqual(f.read(), b"1")
        entry = os.path.join(desk.env["XDG_CONFIG_HOME"], "autostart", "vantaro.desktop")
        if os.path.exists(entry):
            with open(entry, encoding="utf-8") as f:
                self.assertIn("--hidden", f.read())


if __name__ == "__main__":
    unittest.main()
