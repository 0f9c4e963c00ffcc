"""One orderly way out, and every page call answered: quit, signals, the display's loss and the
last window's end every child of the program and nothing it opened for the user; signals ignored
at start stay ignored; a CLI run answers when its own process ends or its time limit passes; a
handler that throws answers."""

import os
import signal
import textwrap
import time
import unittest

from harness import E2ETestCase, webdriver
from harness.default_apps import install_default_handler
from harness.procs import children_of, pid_alive, wait_until
from harness.tray import Tray
from test_tray import install_standin_bun

INVOKE = ("const done = arguments[arguments.length - 1];"
          "window.__VANTARO_IPC__.invoke(arguments[0], arguments[1])"
          ".then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e)}));")
# Sent and left pending: the answer lands in window.__answers[key].
SEND = ("window.__answers = window.__answers || {};"
        "window.__VANTARO_IPC__.invoke(arguments[0], arguments[1])"
        ".then(v => { window.__answers[arguments[2]] = {ok: true, value: v}; },"
        "      e => { window.__answers[arguments[2]] = {ok: false, error: String(e)}; });")


def install_standin_cli(desk):
    """A 'bun' whose first CLI argument picks what it does; every process records its pid.

    login / hang: start a grandchild and wait for ever (the login run, a publish that hangs);
    helper: leave a helper holding its output for a while, print "done" and exit.
    """
    install_standin_bun(desk, textwrap.dedent(f"""\
        #!/bin/sh
        pids={desk.root}/$2-pids
        case "$2" in
          login|hang)
            echo $$ >> "$pids"
            sh -c "echo \\$\\$ >> $pids; exec sleep 600" &
            echo "published 1 of 2"
            echo "working" >&2
            wait ;;
          helper)
            sh -c "echo \\$\\$ >> $pids; exec sleep 25" &
            echo done ;;
        esac
        """))
    return lambda name: os.path.join(desk.root, f"{name}-pids")


def install_standin_browser(desk):
    """The desktop's browser for web links: it records its pid and stays open. Also a stand-in
    xdg-open on PATH that runs it in the foreground, as xdg-open does outside GNOME and KDE.
    Returns the pid file and the environment that puts xdg-open first."""
    pids = os.path.join(desk.root, "browser-pids")
    browser = install_default_handler(desk, "standin-browser", f"echo $$ >> {pids}\nexec sleep 600\n", ["http", "https"])
    bindir = os.path.join(desk.root, "bin")
    os.makedirs(bindir, exist_ok=True)
    with open(os.path.join(bindir, "xdg-open"), "w") as f:
        f.write(f"#!/bin/sh\n{browser} \"$1\"\n")
    os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
    return pids, {"PATH": f"{bindir}:{desk.env.get('PATH', '/usr/bin:/bin')}"}


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def parent_of(pid):
    return int(stat_fields(pid)[1])


def process_state(pid):
    try:
        return stat_fields(pid)[0]
    except FileNotFoundError:
        return "gone"


def ignored_signals(pid):
    with open(f"/proc/{pid}/status") as f:
        mask = next(int(line.split()[1], 16) for line in f if line.startswith("SigIgn:"))
    return {sig for sig in signal.Signals if mask >> (sig - 1) & 1}


def body_folders(desk):
    """The program's own body-file folders under its private temporary folder."""
    base = os.path.join(desk.env["XDG_RUNTIME_DIR"], "vantaro")
    return sorted(n for n in os.listdir(base) if n.startswith("run-")) if os.path.isdir(base) else []


def read_pids(path, count):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        pids = f.read().split()
    return [int(p) for p in pids] if len(pids) >= count else None


class ExitTest(E2ETestCase):
    def start(self, desk, extra_env=None, prefix=(), args=("--hidden",)):
        app = webdriver.attach(desk, self.vantaro_bin(), list(args), extra_env=extra_env, prefix=prefix)
        self.addCleanup(app.close)
        app.wait_loaded()
        return app

    def start_login_and_run(self, app, pids_of):
        """A login run and a CLI run under way, each with a grandchild; their pids."""
        res = app.wd.execute_async(INVOKE, "login_start", {"args": ["login"]})
        self.assertEqual(res, {"ok": True, "value": None})
        app.wd.execute(SEND, "opencli_run", {"args": ["hang"]}, "run")
        login = wait_until(lambda: read_pids(pids_of("login"), 2), timeout=30, message="login tree")
        run = wait_until(lambda: read_pids(pids_of("hang"), 2), timeout=30, message="CLI run tree")
        self.assertTrue(all(pid_alive(p) for p in login + run))
        return login, run

    def test_a_browser_opened_from_a_link_outlives_every_way_out(self):
        for name, sig, status in [("tray quit", None, 0), ("SIGTERM", signal.SIGTERM, 143)]:
            with self.subTest(name):
                desk = self.desktop(tag=name.replace(" ", "-"))
                browser_pids, env = install_standin_browser(desk)
                app = self.start(desk, extra_env=env)
                if sig is None:
                    tray = Tray(desk)
                    self.addCleanup(tray.close)
                    indicator = tray.wait("main", timeout=60)
                app.wd.execute(SEND, "plugin:opener|open_url", {"url": "https://example.com/post/1"}, "open")
                browser = wait_until(lambda: read_pids(browser_pids, 1), timeout=30, message="the browser started")[0]
                self.addCleanup(lambda pid=browser: pid_alive(pid) and os.kill(pid, signal.SIGKILL))
                # Launched for the user, not one of the program's children, and nothing of the
                # launch is left unreaped.
                self.assertNotEqual(parent_of(browser), app.pid)
                time.sleep(1)
                self.assertEqual([c for c in children_of(app.pid) if process_state(c) == "Z"], [])

                if sig is None:
                    indicator.click("退出Vantaro")
                else:
                    os.kill(app.pid, sig)
                self.assertEqual(app.proc.wait(timeout=60), status)
                time.sleep(1)
                self.assertTrue(pid_alive(browser), "the exit ended the user's browser")

    def test_losing_the_display_runs_the_exit_steps(self):
        desk = self.desktop()
        pids_of = install_standin_cli(desk)
        app = self.start(desk)
        res = app.wd.execute_async(INVOKE, "write_temp_text", {"content": "正文"})
        self.assertTrue(res["ok"], res)
        self.assertEqual(len(body_folders(desk)), 1)
        login, run = self.start_login_and_run(app, pids_of)

        xvfb = next(p for p in desk.processes if p.name == "Xvfb")
        desk.forget(xvfb)
        self.assertEqual(app.proc.wait(timeout=60), 1)
        wait_until(lambda: not any(pid_alive(p) for p in login + run), timeout=15, message="no child left")
        self.assertEqual(body_folders(desk), [])

    def test_a_signal_ignored_at_start_stays_ignored(self):
        ways = [("nohup", ["nohup"], signal.SIGHUP),
                ("a script's background job", ["sh", "-c", 'trap "" INT; exec "$0" "$@"'], signal.SIGINT)]
        for name, prefix, sig in ways:
            with self.subTest(name):
                desk = self.desktop(tag=name.split()[0].strip("'"))
                pids_of = install_standin_cli(desk)
                app = self.start(desk, prefix=prefix)
                login, _ = self.start_login_and_run(app, pids_of)
                os.kill(app.pid, sig)
                time.sleep(2)
                self.assertTrue(app.alive(), f"{sig.name} ended the program")
                self.assertEqual(app.wd.execute("return document.readyState"), "complete")
                # Its children keep it ignored too.
                self.assertIn(sig, ignored_signals(login[0]))
                os.kill(app.pid, signal.SIGTERM)
                self.assertEqual(app.proc.wait(timeout=60), 143)

    def test_calls_in_the_turn_of_a_quit_run_nothing(self):
        desk = self.desktop()
        app = self.start(desk)
        # The close and the calls leave the page together; the calls are refused, and no body
        # folder is made again after the exit steps removed it.
        try:
            app.wd.execute("window.close();"
                           "for (let i = 0; i < 5; i++) window.__VANTARO_IPC__.invoke('write_temp_text', {content: '正文'});")
        except webdriver.WebDriverError:
            pass  # the window may be gone before the script's answer
        self.assertEqual(app.proc.wait(timeout=60), 0)
        self.assertEqual(body_folders(desk), [])

    def test_the_last_window_going_away_runs_the_exit_steps(self):
        desk = self.desktop()
        pids_of = install_standin_cli(desk)
        app = self.start(desk, args=())
        self.assertTrue(app.wd.execute_async(INVOKE, "write_temp_text", {"content": "正文"})["ok"])
        login, run = self.start_login_and_run(app, pids_of)
        x = desk.x11()
        # Destroyed from outside, as `xdotool windowclose` does.
        window = x.wait_window(pid=app.pid, name="Vantaro")
        x.d.create_resource_object("window", window.id).destroy()
        x.d.flush()
        # GDK ends a program whose window was destroyed under it with status 1; the exit steps
        # run before, or the destroyed window leads to them first.
        self.assertIn(app.proc.wait(timeout=60), (0, 1))
        wait_until(lambda: not any(pid_alive(p) for p in login + run), timeout=15, message="no child left")
        self.assertEqual(body_folders(desk), [])

    def test_quit_and_signals_end_every_child_with_the_conventional_status(self):
        ways = [("tray quit", None, 0), ("SIGTERM", signal.SIGTERM, 143), ("SIGINT", signal.SIGINT, 130),
                ("SIGHUP", signal.SIGHUP, 129)]
        for name, sig, status in ways:
            with self.subTest(name):
                desk = self.desktop(tag=name.replace(" ", "-"))
                pids_of = install_standin_cli(desk)
                app = self.start(desk)
                tray = None
                if sig is None:
                    tray = Tray(desk)
                    self.addCleanup(tray.close)
                    indicator = tray.wait("main", timeout=60)
                login, run = self.start_login_and_run(app, pids_of)

                if sig is None:
                    indicator.click("退出Vantaro")
                else:
                    os.kill(app.pid, sig)
                self.assertEqual(app.proc.wait(timeout=60), status)
                # Killed before the program ended; what is left is only their reaping.
                wait_until(lambda: not any(pid_alive(p) for p in login + run), timeout=15, message="no child left")

    def test_a_run_is_answered_when_the_cli_ends_though_a_helper_holds_its_output(self):
        desk = self.desktop()
        pids_of = install_standin_cli(desk)
        app = self.start(desk)
        res = app.wd.execute_async(INVOKE, "opencli_run", {"args": ["helper"]})
        helper = wait_until(lambda: read_pids(pids_of("helper"), 1), timeout=10, message="helper started")
        self.assertEqual(res, {"ok": True, "value": {"stdout": "done\n", "stderr": "", "code": 0}})
        # Answered while the helper still runs, and it is left running: it may be the user's browser.
        self.assertTrue(pid_alive(helper[0]), "the run was answered only when its helper ended")

    def test_a_run_past_its_limit_is_a_failed_run_and_its_tree_is_gone(self):
        desk = self.desktop()
        pids_of = install_standin_cli(desk)
        app = self.start(desk, extra_env={"VANTARO_CLI_RUN_TIMEOUT_MS": "2000"})
        res = app.wd.execute_async(INVOKE, "opencli_run", {"args": ["hang"]})
        self.assertEqual(res, {"ok": True, "value": {
            "stdout": "published 1 of 2\n", "stderr": "working\nopencli_run timed out after 2 s", "code": 124}})
        tree = read_pids(pids_of("hang"), 2)
        wait_until(lambda: not any(pid_alive(p) for p in tree), timeout=15, message="the run's tree gone")
        self.assertTrue(app.alive())

    def test_a_handler_that_throws_still_answers(self):
        desk = self.desktop()
        missing = os.path.join(desk.root, "no-such-tmp")
        app = self.start(desk, extra_env={"TMPDIR": missing})
        res = app.wd.execute_async(INVOKE, "plugin:path|resolve_directory", {"directory": "temp"})
        self.assertFalse(res["ok"], res)
        self.assertIn("resolve temp", res["error"])
        # The program answers the next call as usual.
        res = app.wd.execute_async(INVOKE, "plugin:path|resolve_directory", {"directory": "home"})
        self.assertEqual(res, {"ok": True, "value": desk.env["HOME"]})


if __name__ == "__main__":
    unittest.main()
