"""Hostile surroundings: a start-up that cannot finish, no usable temporary folder, a data
folder that cannot be made or written, frames inside the app page that try the bridge."""

import errno
import os
import signal
import subprocess
import time
import unittest

from harness import E2ETestCase, webdriver
from harness.procs import wait_until
from harness.tray import Tray
from test_tray import install_standin_bun

# Adds a srcdoc and a data: frame whose scripts post history_read straight to the script
# message handler, as the bridge script would, and report the answer; then asks the page's
# own bridge for the same. Hands back {frame name: answer}.
FRAMES_CALL_THE_BRIDGE = r"""
const done = arguments[arguments.length - 1];
const probe = (name) => `<script>
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantaro;
  var report = function (r) { parent.postMessage({probe: "${name}", ipc: !!window.__VANTARO_IPC__, answer: r}, "*"); };
  if (!h) report("no handler");
  else h.postMessage(JSON.stringify({cmd: "history_read", args: {}})).then(
      function (reply) { report(JSON.parse(reply)); }, function (e) { report("threw " + e); });
<\/script>`;
const answers = {};
window.addEventListener("message", (ev) => {
  if (!ev.data || !ev.data.probe) return;
  answers[ev.data.probe] = {ipc: ev.data.ipc, answer: ev.data.answer};
  if (Object.keys(answers).length === 2) {
    window.__VANTARO_IPC__.invoke("history_read", {}).then(
        (v) => done({frames: answers, page: {ok: true, value: v}}),
        (e) => done({frames: answers, page: {ok: false, error: e}}));
  }
});
const srcdoc = document.createElement("iframe");
srcdoc.srcdoc = probe("srcdoc");
document.body.appendChild(srcdoc);
const data = document.createElement("iframe");
data.src = "data:text/html," + encodeURIComponent(probe("data"));
document.body.appendChild(data);
"""


INVOKE = ("const done = arguments[arguments.length - 1];"
          "window.__VANTARO_IPC__.invoke(arguments[0], arguments[1])"
          ".then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e)}));")


def data_dir(desk):
    return os.path.join(desk.env["XDG_DATA_HOME"], "cn.vantaro.desktop")


def fill(folder):
    """Writes a file into folder until its file system has no space left."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)


def small_file_system(test, folder, size="64k"):
    """Mounts a tmpfs of that size on folder, unmounted after the test; False where this
    process may not mount."""
    os.makedirs(folder, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", folder],
                          capture_output=True, check=False)
    if done.returncode != 0:
        return False
    test.addCleanup(subprocess.run, ["umount", "-l", folder], check=False)
    return True


class HostileInputTest(E2ETestCase):
    def test_a_failed_setup_ends_at_once_with_101(self):
        desk = self.desktop()
        # A file where the tray icon's folder must go, in each private place it may use (the
        # last one, under /tmp, made read-only for this program alone): building the tray fails.
        leaf = f"vantaro-{os.getuid()}"
        for private in (os.path.join(desk.env["XDG_RUNTIME_DIR"], "vantaro"), os.path.join(desk.env["TMPDIR"], leaf)):
            os.makedirs(private)
            os.chmod(private, 0o700)
            with open(os.path.join(private, "tray"), "w") as f:
                f.write("not a folder")
        shared = os.path.join("/tmp", leaf)
        os.makedirs(shared, mode=0o700, exist_ok=True)
        read_only = ["unshare", "-m", "sh", "-c", f'mount -t tmpfs -o ro,mode=0700 tmpfs {shared} && exec "$@"', "sh"]
        if subprocess.run(read_only + ["true"], capture_output=True, check=False).returncode != 0:
            self.skipTest("this process may not mount a tmpfs in a mount namespace of its own")
        started = time.monotonic()
        proc = desk.spawn(read_only + [self.vantaro_bin()], name="app")
        self.assertEqual(proc.wait(timeout=30), 101, proc.log_text()[-2000:])
        self.assertLess(time.monotonic() - started, 30)
        log = proc.log_text()
        self.assertIn("Failed to setup app: no private temporary folder: ", log)
        self.assertIn("tray icon folder: ", log)
        self.assertNotIn("gtk_main_quit", log)

    def test_no_runtime_folder_and_a_missing_tmpdir_still_start_with_a_tray(self):
        desk = self.desktop()
        env = dict(desk.env)
        env.pop("XDG_RUNTIME_DIR", None)
        env["TMPDIR"] = desk.path("no", "such", "tmp")
        proc = desk.spawn([self.vantaro_bin(), "--hidden"], name="app", env=env)
        self.addCleanup(proc.stop)
        tray = Tray(desk)
        self.addCleanup(tray.close)
        indicator = tray.wait("main", timeout=60)
        self.assertEqual(len(indicator.items()), 3)
        self.assertTrue(proc.alive(), proc.log_text()[-2000:])
        self.assertNotIn("Failed to setup app", proc.log_text())
        # The icon lives in the private temporary folder, never in the data folder.
        icon_dir = indicator.prop("IconThemePath")
        self.assertTrue(os.path.isfile(os.path.join(icon_dir, "vantaro-tray.png")), icon_dir)
        self.assertFalse(icon_dir.startswith(desk.env["XDG_DATA_HOME"]), icon_dir)
        self.assertFalse(os.path.exists(os.path.join(data_dir(desk), "tray")))

    def test_a_data_folder_that_cannot_be_made_or_written_still_starts(self):
        """Start-up goes on; the commands that need the folder say why they cannot."""
        def parent_is_a_file(desk):
            share = desk.path("share-is-a-file")
            with open(share, "w") as f:
                f.write("not a folder")
            return {"XDG_DATA_HOME": share}

        def full_disk(desk):
            share = desk.path("small-share")
            if not small_file_system(self, share):
                return None
            fill(share)
            return {"XDG_DATA_HOME": share}

        not_a_folder = "Not a directory (os error 20)"
        no_space = "No space left on device (os error 28)"
        cases = [
            ("its parent is a file", parent_is_a_file, {
                "history_append": "打开发布记录失败: " + not_a_folder,
                "set_browser_foreground": "create settings dir: " + not_a_folder,
                "export_webstate": "mkdir hotpatch: " + not_a_folder,
            }),
            ("a full disk at the first start", full_disk, {
                "history_append": "写发布记录失败: " + no_space,
                "set_browser_foreground": "write settings.json: " + no_space,
                "export_webstate": "write webstate: " + no_space,
            }),
        ]
        calls = {"history_append": {"line": '{"id":"1"}'}, "set_browser_foreground": {"foreground": True},
                 "export_webstate": {"data": "page state"}}
        for name, prepare, errors in cases:
            with self.subTest(name):
                desk = self.desktop(tag=name.replace(" ", "-"))
                env = prepare(desk)
                if env is None:
                    print(f"skipped {name}: this process may not mount a tmpfs")
                    continue
                app = webdriver.attach(desk, self.vantaro_bin(), ["--hidden"], extra_env=env)
                self.addCleanup(app.close)
                app.wait_loaded()
                tray = Tray(desk)
                self.addCleanup(tray.close)
                self.assertEqual(len(tray.wait("main", timeout=60).items()), 3)
                for command, args in calls.items():
                    res = app.wd.execute_async(INVOKE, command, args)
                    self.assertEqual(res, {"ok": False, "error": errors[command]}, command)
                # What needs no write still answers as usual.
                self.assertEqual(app.wd.execute_async(INVOKE, "history_read", {}), {"ok": True, "value": ""})
                self.assertEqual(app.wd.execute_async(INVOKE, "get_browser_foreground", {}), {"ok": True, "value": False})
                self.assertTrue(app.alive())
                self.assertNotIn("Failed to setup app", app.proc.log_text())

    def test_fifos_at_the_state_files_hold_up_neither_start_up_nor_any_command(self):
        """Nobody writes to them: a read that waited would stop the main loop or the history
        queue for good, and then not even SIGTERM would end the program."""
        desk = self.desktop()
        install_standin_bun(desk, "#!/bin/sh\nexec sleep 600\n")
        data = data_dir(desk)
        os.makedirs(os.path.join(data, "hotpatch"))
        os.makedirs(os.path.join(data, "runtime"), exist_ok=True)
        for rel in ("settings.json", "history.jsonl", "runtime/installed.json", "hotpatch/current.json",
                    "hotpatch/webstate.json"):
            os.mkfifo(os.path.join(data, rel))
        app = webdriver.attach(desk, self.vantaro_bin(), ["--hidden"])
        self.addCleanup(app.close)
        app.wait_loaded()
        answers = [
            # login_start reads the browser setting on the main thread.
            ("login_start", {"args": ["login"]}, {"ok": True, "value": None}),
            ("get_browser_foreground", {}, {"ok": True, "value": False}),
            ("history_read", {}, {"ok": False, "error": "读发布记录失败: history.jsonl is not a regular file"}),
            ("history_clear", {}, {"ok": True, "value": None}),
            ("import_webstate", {}, {"ok": True, "value": None}),
            ("hotpatch_status", {}, {"ok": True, "value": {"activeVersion": None, "nativeVersion": "0.1.0"}}),
        ]
        for command, args, answer in answers:
            self.assertEqual(app.wd.execute_async(INVOKE, command, args), answer, command)
        self.assertEqual(app.wd.execute_async(INVOKE, "runtime_status", {})["value"]["bunVersion"], "")
        os.kill(app.pid, signal.SIGTERM)
        self.assertEqual(app.proc.wait(timeout=60), 143)

    def test_frames_inside_the_app_page_are_refused_and_the_page_keeps_working(self):
        desk = self.desktop()
        os.makedirs(data_dir(desk))
        line = '{"id":"secret","from":"app","kind":"note","title":"private","results":[]}\n'
        with open(os.path.join(data_dir(desk), "history.jsonl"), "w") as f:
            f.write(line)
        app = webdriver.launch(desk, self.vantaro_bin())
        self.addCleanup(app.close)
        wait_until(lambda: app.wd.execute("return !!window.__VANTARO_IPC__ && document.readyState === 'complete'"),
                   timeout=60, message="page with its IPC bridge")
        app.wd.set_timeouts(script_ms=60000)
        result = app.wd.execute_async(FRAMES_CALL_THE_BRIDGE, timeout=90)
        refused = {"ok": False, "error": "Command history_read not allowed by ACL"}
        self.assertEqual(result["frames"], {
            "srcdoc": {"ipc": False, "answer": refused},
            "data": {"ipc": False, "answer": refused},
        })
        self.assertEqual(result["page"], {"ok": True, "value": line})


if __name__ == "__main__":
    unittest.main()
