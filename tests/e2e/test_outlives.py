"""What the program outlives, and what it does not: a crashed page comes back (and a page that
keeps crashing offers the repair instead of a reload loop), odd files at start-up hold up
nothing, a full runtime folder stops nothing, a second instance leaves a running install
alone, a program killed outright takes its runs with it, and a flood of page calls does not
hold the exit."""

import fcntl
import os
import shutil
import signal
import time
import unittest

from harness import E2ETestCase, webdriver
from harness.procs import children_of, pid_alive, wait_until
from harness.tray import Tray
from test_exit import SEND, install_standin_cli, read_pids
from test_hostile import data_dir, fill, small_file_system

MANAGED_CHROME = "runtime/prefix/node_modules/@hollisfen/opencli/dist/src/browser/managed-chrome.js"
# Twenty calls a millisecond for as long as the page lives.
FLOOD = ("setInterval(() => { for (let i = 0; i < 20; i++)"
         " window.__VANTARO_IPC__.invoke('write_temp_text', {content: '正文'}).catch(() => {}); }, 1);")


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def web_processes(pid):
    return [p for p in children_of(pid) if process_name(p) == "WebKitWebProces"]


class OutlivesTest(E2ETestCase):
    def start(self, desk, extra_env=None, args=("--hidden",)):
        app = webdriver.attach(desk, self.vantaro_bin(), list(args), extra_env=extra_env)
        self.addCleanup(app.close)
        app.wait_loaded()
        return app

    def test_a_page_that_keeps_crashing_is_reloaded_a_few_times_then_shown_no_more(self):
        # The driver drops its session with a crashed page and takes no new one: the program's
        # own lines tell what it did.
        desk = self.desktop()
        app = self.start(desk)
        reloaded = "the page of window `main` ended unexpectedly; reloading it"
        given_up = "the page of window `main` keeps ending; not reloaded again"
        for crash in range(4):
            old = wait_until(lambda: web_processes(app.pid), timeout=60, message="a web process")
            # Once the page has had time to load: a web process killed while it starts up is
            # another matter (WebKit ends the program then).
            time.sleep(3)
            for pid in old:
                os.kill(pid, signal.SIGKILL)
            wait_until(lambda: app.proc.log_text().count(reloaded) + app.proc.log_text().count(given_up) == crash + 1,
                       timeout=30, message=f"crash {crash + 1} handled")
            wait_until(lambda: web_processes(app.pid) and not set(web_processes(app.pid)) & set(old),
                       timeout=60, message="a new web process")
        log = app.proc.log_text()
        self.assertEqual(log.count(reloaded), 3, log[-2000:])
        self.assertEqual(log.count(given_up), 1, log[-2000:])
        time.sleep(3)
        self.assertTrue(app.alive())
        self.assertEqual(app.proc.log_text().count(reloaded), 3)

    def test_odd_files_at_the_patched_cli_page_hold_up_nothing(self):
        def fifo(path):
            os.mkfifo(path)

        def zero(path):
            os.symlink("/dev/zero", path)
        for name, plant, said in [("a FIFO", fifo, "is not a regular file"), ("a link to /dev/zero", zero, "is not a regular file")]:
            with self.subTest(name):
                desk = self.desktop(tag=name.split()[-1].strip("/"))
                path = os.path.join(data_dir(desk), MANAGED_CHROME)
                os.makedirs(os.path.dirname(path))
                plant(path)
                proc = desk.spawn([self.vantaro_bin(), "--hidden"], name="app")
                self.addCleanup(proc.stop)
                tray = Tray(desk)
                self.addCleanup(tray.close)
                self.assertEqual(len(tray.wait("main", timeout=60).items()), 3)
                line = "读 cvcli 的 managed-chrome.js 失败，说明页仍是上游的：managed-chrome.js " + said
                wait_until(lambda: line in proc.log_text(), timeout=30, message="the patch's complaint")
                with open(f"/proc/{proc.pid}/status") as f:
                    rss_kb = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
                self.assertLess(rss_kb, 1 << 20, "memory grew while reading")
                proc.signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=60), 143)

    def test_a_full_runtime_folder_still_starts_with_a_tray(self):
        desk = self.desktop()
        runtime = desk.path("small-runtime")
        if not small_file_system(self, runtime, size="16k"):
            self.skipTest("this process may not mount a tmpfs")
        os.chmod(runtime, 0o700)
        fill(runtime)
        proc = desk.spawn([self.vantaro_bin(), "--hidden"], name="app", env={**desk.env, "XDG_RUNTIME_DIR": runtime})
        self.addCleanup(proc.stop)
        tray = Tray(desk)
        self.addCleanup(tray.close)
        indicator = tray.wait("main", timeout=60)
        self.assertEqual(len(indicator.items()), 3)
        self.assertNotIn("Failed to setup app", proc.log_text())
        icon_dir = indicator.prop("IconThemePath")
        self.assertTrue(os.path.isfile(os.path.join(icon_dir, "vantaro-tray.png")), icon_dir)
        self.assertFalse(icon_dir.startswith(runtime), icon_dir)

    def test_a_second_instance_leaves_an_install_under_way_alone_and_gets_its_tray(self):
        desk = self.desktop()
        versions = os.path.join(data_dir(desk), "hotpatch", "versions")
        held, left = os.path.join(versions, "0.9.0.tmp"), os.path.join(versions, "0.8.0.tmp")
        for folder in (held, left):
            os.makedirs(os.path.join(folder, "ui", "assets"))
        # An install under way in another instance holds its staging folder so.
        fd = os.open(held, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX)
        first = self.start(desk)
        second = desk.spawn([self.vantaro_bin(), "--hidden"], name="second")
        self.addCleanup(second.stop)
        tray = Tray(desk)
        self.addCleanup(tray.close)
        wait_until(lambda: len(desk.registered_items()) >= 2, timeout=60, message="both instances' tray items")
        self.assertTrue(os.path.isdir(os.path.join(held, "ui", "assets")), "the install's folder was removed")
        self.assertFalse(os.path.exists(left), "a left-over staging folder stayed")
        self.assertNotIn("G_IS_DBUS_CONNECTION", second.log_text())
        self.assertTrue(first.alive())

    def test_a_program_killed_outright_ends_its_runs(self):
        desk = self.desktop()
        pids_of = install_standin_cli(desk)
        app = self.start(desk)
        app.wd.execute(SEND, "opencli_run", {"args": ["hang"]}, "run")
        app.wd.execute(SEND, "login_start", {"args": ["login"]}, "login")
        run = wait_until(lambda: read_pids(pids_of("hang"), 2), timeout=30, message="CLI run tree")
        login = wait_until(lambda: read_pids(pids_of("login"), 2), timeout=30, message="login tree")
        os.kill(app.pid, signal.SIGKILL)
        app.proc.wait(timeout=30)
        # The CLI itself ends, so it publishes nothing more.
        wait_until(lambda: not pid_alive(run[0]) and not pid_alive(login[0]), timeout=15,
                   message="the run and the login ended with the program")

    def test_a_flood_of_page_calls_does_not_hold_the_exit(self):
        for way in ("window.close()", "tray quit"):
            with self.subTest(way):
                desk = self.desktop(tag=way.split("(")[0].replace(" ", "-"))
                # Shown: a hidden page's timers are slowed down.
                app = self.start(desk, args=())
                if way == "tray quit":
                    tray = Tray(desk)
                    self.addCleanup(tray.close)
                    indicator = tray.wait("main", timeout=60)
                app.wd.execute(FLOOD)
                time.sleep(2)
                if way == "tray quit":
                    indicator.click("退出Vantaro")
                else:
                    try:
                        app.wd.execute("setTimeout(() => window.close(), 0)")
                    except webdriver.WebDriverError:
                        pass
                self.assertEqual(app.proc.wait(timeout=15), 0)


    def test_under_wayland_the_compositor_going_and_sigterm_run_the_exit_steps(self):
        if not shutil.which("weston"):
            self.skipTest("weston is not installed (scripts/deps.sh test installs it)")
        for way in ("SIGTERM", "the compositor's end"):
            with self.subTest(way):
                desk = self.desktop(tag="wayland-" + way.split()[-1].strip("'"))
                socket = "wayland-vantaro"
                weston = desk.spawn(["weston", "--backend=headless-backend.so", f"--socket={socket}", "--idle-time=0"],
                                    name="weston")
                wait_until(lambda: os.path.exists(os.path.join(desk.env["XDG_RUNTIME_DIR"], socket)), timeout=30,
                           message="weston's socket", process=weston)
                pids_of = install_standin_cli(desk)
                # No X display offered: GDK's Wayland backend.
                app = webdriver.attach(desk, self.vantaro_bin(), ["--hidden"], extra_env={"WAYLAND_DISPLAY": socket},
                                       prefix=("env", "-u", "DISPLAY", "-u", "GDK_BACKEND"))
                self.addCleanup(app.close)
                app.wait_loaded()
                app.wd.execute(SEND, "opencli_run", {"args": ["hang"]}, "run")
                run = wait_until(lambda: read_pids(pids_of("hang"), 2), timeout=30, message="CLI run tree")
                if way == "SIGTERM":
                    os.kill(app.pid, signal.SIGTERM)
                    status = 143
                else:
                    desk.forget(weston)
                    status = 1
                self.assertEqual(app.proc.wait(timeout=30), status, app.proc.log_text()[-2000:])
                wait_until(lambda: not any(pid_alive(p) for p in run), timeout=15, message="the run's tree gone")


if __name__ == "__main__":
    unittest.main()
