"""Hostile surroundings: a start-up that cannot finish, no usable temporary folder, frames
inside the app page that try the bridge."""

import os
import time
import unittest

from harness import E2ETestCase, webdriver
from harness.procs import wait_until
from harness.tray import Tray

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


def data_dir(desk):
    return os.path.join(desk.env["XDG_DATA_HOME"], "cn.vantaro.desktop")


class HostileInputTest(E2ETestCase):
    def test_a_failed_setup_ends_at_once_with_101(self):
        desk = self.desktop()
        # A file where the tray icon's folder must go: building the tray fails.
        os.makedirs(data_dir(desk))
        with open(os.path.join(data_dir(desk), "tray"), "w") as f:
            f.write("not a folder")
        started = time.monotonic()
        proc = desk.spawn([self.vantaro_bin()], name="app")
        self.assertEqual(proc.wait(timeout=30), 101, proc.log_text()[-2000:])
        self.assertLess(time.monotonic() - started, 30)
        log = proc.log_text()
        self.assertIn("Failed to setup app: tray icon folder: ", log)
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
        self.assertTrue(os.path.isfile(os.path.join(data_dir(desk), "tray", "vantaro-tray.png")))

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
