"""Proves the harness itself on a small GTK + WebKit program (harness/sample_app.py)."""

import os
import stat
import unittest

import dbus

from harness import SAMPLE_APP, E2ETestCase, webdriver
from harness.procs import pid_alive, process_name, wait_until
from harness.tray import Tray
from harness.x11 import AUTOMATION_TITLE, AutomationWindowStandin

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == PNG_MAGIC, f"{path} is not a PNG"
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def read_events(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().split()
    except FileNotFoundError:
        return []


class SampleTestCase(E2ETestCase):
    def sample(self, desk, *args):
        """Starts the sample program directly; returns (process, event log path)."""
        log = desk.path("sample-events.txt")
        proc = desk.spawn([SAMPLE_APP, *args], name="sample", extra_env={"VANTARO_SAMPLE_LOG": log})
        return proc, log


class DesktopTest(SampleTestCase):
    def test_isolated_session(self):
        desk = self.desktop()
        env = desk.env
        for key in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            self.assertTrue(env[key].startswith(desk.root + os.sep), key)
            self.assertTrue(os.path.isdir(env[key]), key)
        self.assertEqual(stat.S_IMODE(os.stat(env["XDG_RUNTIME_DIR"]).st_mode), 0o700)
        self.assertNotEqual(env["DISPLAY"], os.environ.get("DISPLAY"))

        bus = dbus.bus.BusConnection(desk.bus_address)
        self.addCleanup(bus.close)
        self.assertTrue(bus.name_has_owner("org.kde.StatusNotifierWatcher"))
        watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        self.assertTrue(watcher.Get("org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered",
                                    dbus_interface="org.freedesktop.DBus.Properties", timeout=10))

        self.assertEqual(png_size(desk.screenshot("root")), (1440, 900))

    def test_temp_tree_removed_and_processes_ended_on_close(self):
        desk = self.desktop()
        proc, _ = self.sample(desk)
        desk.x11().wait_window(pid=proc.pid, viewable=True)
        pids = [p.pid for p in desk.processes]
        self.assertIn(proc.pid, pids)
        root = desk.root
        desk.close()
        self.assertFalse(os.path.exists(root))
        for pid in pids:
            wait_until(lambda: not pid_alive(pid), timeout=10, message=f"pid {pid} gone")

    def test_a_sanitizer_report_fails_the_test(self):
        from unittest import mock
        env = {k: v for k, v in os.environ.items() if not k.endswith("SAN_OPTIONS")}
        env.update({"ASAN_OPTIONS": "halt_on_error=1", "LSAN_OPTIONS": "x=1"})
        with mock.patch.dict(os.environ, env, clear=True):
            desk = self.desktop()
        log = desk.artifact("sanitizer")
        self.assertEqual(desk.env["ASAN_OPTIONS"], f"halt_on_error=1:log_path={log}")
        self.assertEqual(desk.env["LSAN_OPTIONS"], "x=1")
        self.assertNotIn("UBSAN_OPTIONS", desk.env)
        # What a sanitized program writes, at the place its options name.
        proc = desk.spawn(["sh", "-c", 'printf "ERROR: AddressSanitizer: heap-use-after-free\\n" '
                                       '> "${ASAN_OPTIONS##*log_path=}.$$"'], name="reporter")
        wait_until(lambda: not proc.alive(), timeout=10, message="the reporter to finish")
        self.assertEqual(desk.sanitizer_reports(),
                         [(f"sanitizer.{proc.pid}", "ERROR: AddressSanitizer: heap-use-after-free\n")])
        with self.assertRaisesRegex(AssertionError, "(?s)a sanitizer reported an error:.*heap-use-after-free"):
            self._no_sanitizer_reports(desk)
        os.remove(f"{log}.{proc.pid}")  # this test's own cleanup check must pass
        self.assertEqual(desk.sanitizer_reports(), [])

        # UBSan writes to the program's own output.
        line = "src/x.cpp:3:49: runtime error: signed integer overflow"
        proc = desk.spawn(["sh", "-c", f'echo starting; echo "{line}" >&2; echo "    #0 in main" >&2'], name="ub")
        wait_until(lambda: not proc.alive(), timeout=10, message="the program to finish")
        self.assertEqual(desk.sanitizer_reports(), [("ub.log", f"{line}\n    #0 in main")])
        desk.forget(proc)
        os.remove(desk.artifact("ub.log"))


class WebDriverTest(SampleTestCase):
    def test_launch_mode_drives_the_page(self):
        desk = self.desktop()
        app = webdriver.launch(desk, SAMPLE_APP)
        self.addCleanup(app.close)
        wd = app.wd
        app.wait_loaded()
        self.assertEqual(wd.title(), "Vantaro")
        self.assertEqual(wd.execute("return document.title"), "Vantaro")
        self.assertEqual(wd.current_url(), "app://localhost/index.html")
        self.assertEqual(wd.execute("return document.querySelector('script[type=module]').src"),
                         "app://localhost/assets/index-sample.js")
        # A promise returned by a sync script is awaited; async scripts call back.
        self.assertEqual(wd.execute("return Promise.resolve(arguments[0] + 1)", 41), 42)
        self.assertEqual(wd.execute_async("arguments[1](arguments[0] * 2)", 21), 42)

        wd.find("#name").send_keys("王五")
        wd.find(xpath="//button[text()='Go']").click()
        self.assertEqual(wd.find("#out").text, "clicked 王五")
        self.assertEqual(wd.find(link_text="Second page").attribute("id"), "link")
        self.assertEqual(len(wd.find_all("#root > *")), 5)
        self.assertIn('id="greeting"', wd.page_source())
        heading = wd.execute("return document.getElementById('greeting')")
        self.assertEqual(heading.text, "你好, sample")

        with self.assertRaises(webdriver.WebDriverError) as caught:
            wd.find("#missing")
        self.assertEqual(caught.exception.error, "no such element")

        self.assertEqual(png_size(app.screenshot("page")), (900, 640))
        self.assertTrue(desk.x11().find(pid=app.pid, viewable=True))
        with open(f"/proc/{app.pid}/cmdline", "rb") as f:
            self.assertIn(SAMPLE_APP.encode(), f.read())

        # Launch mode: the driver ends the program with the session.
        wd.delete_session()
        wait_until(lambda: not pid_alive(app.pid), timeout=30, message="launched program gone")

    def test_attach_mode_keeps_program_after_session_and_hidden_start(self):
        desk = self.desktop()
        log = desk.path("sample-events.txt")
        app = webdriver.attach(desk, SAMPLE_APP, ["--hidden"], extra_env={"VANTARO_SAMPLE_LOG": log})
        self.addCleanup(app.close)
        app.wait_loaded()
        self.assertGreater(app.wd.execute("return document.getElementById('root').children.length"), 0)
        self.assertEqual(desk.x11().find(pid=app.pid, viewable=True), [])

        app.wd.delete_session()
        tray = Tray(desk)
        self.addCleanup(tray.close)
        indicator = tray.wait()
        indicator.click("Show Window")
        desk.x11().wait_window(pid=app.pid, viewable=True)
        self.assertTrue(app.alive())

        indicator.click("Quit")
        self.assertEqual(app.proc.wait(30), 0)
        self.assertEqual(read_events(log), ["started-hidden", "shown", "quit", "exit"])


class X11Test(SampleTestCase):
    def test_close_request_hides_window(self):
        for wm in (False, True):
            with self.subTest(window_manager=wm):
                desk = self.desktop(tag="openbox" if wm else "bare", window_manager=wm)
                proc, log = self.sample(desk)
                x = desk.x11()
                win = x.wait_window(pid=proc.pid, viewable=True, name="Vantaro")
                if wm:
                    wait_until(lambda: win.id in x.client_list(), timeout=10, message="window managed")
                else:
                    self.assertIsNone(x.client_list())

                x.request_close("Vantaro")
                wait_until(lambda: not x.window(win.id).viewable, timeout=30, message="window hidden")
                self.assertTrue(proc.alive())
                wait_until(lambda: "hidden" in read_events(log), timeout=10, message="hide recorded")
                if wm:
                    self.assertNotIn(win.id, x.client_list())
                desk.close()

    def test_automation_window_standin(self):
        desk = self.desktop(window_manager=True)
        x = desk.x11()
        for send, expected in ((x.request_close, "WM_DELETE_WINDOW"),
                               (x.request_net_close, "_NET_CLOSE_WINDOW")):
            with self.subTest(expected=expected):
                standin = AutomationWindowStandin(desk)
                self.assertEqual(process_name(standin.pid), ("chromium", "chromium"))
                win = x.wait_window(name_contains=AUTOMATION_TITLE, viewable=True)
                self.assertEqual(win.pid, standin.pid)
                wait_until(lambda: win.id in x.client_list(), timeout=10, message="stand-in managed")

                send(win.id)
                self.assertEqual(standin.wait_closed(30), [expected])


class TrayTest(SampleTestCase):
    def test_menu_over_dbus(self):
        desk = self.desktop()
        proc, log = self.sample(desk)
        tray = Tray(desk)
        self.addCleanup(tray.close)
        indicator = tray.wait("main")
        # The bus scan can find the item before it has registered with the watcher.
        wait_until(lambda: desk.registered_items() == [(indicator.name, "/org/ayatana/NotificationItem/main")],
                   timeout=30, message="item registered with the watcher")
        self.assertEqual(indicator.title, "Vantaro Sample")
        self.assertEqual(indicator.icon_name, "applications-internet")
        self.assertEqual(indicator.menu_path, "/org/ayatana/NotificationItem/main/Menu")
        self.assertEqual([(i.label, i.enabled, i.visible, i.type) for i in indicator.items()], [
            ("Show Window", True, True, "standard"),
            ("Disabled Item", False, True, "standard"),
            ("", True, True, "separator"),
            ("Quit", True, True, "standard"),
        ])
        with self.assertRaises(RuntimeError):
            indicator.click("Disabled Item")
        with self.assertRaises(LookupError):
            indicator.click("No Such Item")

        x = desk.x11()
        win = x.wait_window(pid=proc.pid, viewable=True)
        x.request_close(win)
        wait_until(lambda: not x.window(win.id).viewable, timeout=30, message="window hidden")
        indicator.click("Show Window")
        wait_until(lambda: x.window(win.id).viewable, timeout=30, message="window shown again")

        indicator.click("Quit")
        self.assertEqual(proc.wait(30), 0)
        wait_until(lambda: desk.registered_items() == [], timeout=10, message="item unregistered")
        self.assertEqual(read_events(log), ["started", "hidden", "shown", "quit", "exit"])


if __name__ == "__main__":
    unittest.main()
