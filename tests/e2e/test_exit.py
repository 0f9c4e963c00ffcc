"""One orderly way out, and every page call answered: quit and signals end every child, a CLI
run answers when its own process ends or its time limit passes, a handler that throws answers."""

import os
import signal
import textwrap
import unittest

from harness import E2ETestCase, webdriver
from harness.procs import pid_alive, wait_until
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


def read_pids(path, count):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        pids = f.read().split()
    return [int(p) for p in pids] if len(pids) >= count else None


class ExitTest(E2ETestCase):
    def start(self, desk, extra_env=None):
        app = webdriver.attach(desk, self.vantaro_bin(), ["--hidden"], extra_env=extra_env)
        self.addCleanup(app.close)
        app.wait_loaded()
        return app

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
                res = app.wd.execute_async(INVOKE, "login_start", {"args": ["login"]})
                self.assertEqual(res, {"ok": True, "value": None})
                app.wd.execute(SEND, "opencli_run", {"args": ["hang"]}, "run")
                login = wait_until(lambda: read_pids(pids_of("login"), 2), timeout=30, message="login tree")
                run = wait_until(lambda: read_pids(pids_of("hang"), 2), timeout=30, message="CLI run tree")
                self.assertTrue(all(pid_alive(p) for p in login + run))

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
