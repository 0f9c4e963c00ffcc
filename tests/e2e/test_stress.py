"""The bridge under load in the real program: a file dialog answered with many files, payloads
of several MiB both ways, UI packages entered and cleared again and again, and a thousand calls
in flight at once. Run against a sanitized build, a memory or thread fault here is reported."""

import json
import os
import subprocess
import time
import unittest

from harness import E2ETestCase, webdriver
from harness.procs import wait_until
from journey_kit import INSTALLED_JSON, data_dir
from test_hotpatch import CALL, HOT_URL, SAMPLE_TITLE, PackageServer, make_package, require_packages, wait_page

# Text the page and the stand-in CLI both repeat: ASCII, CJK and a line break.
UNIT = "0123456789abcdef你好，世界\n"
UNIT_BYTES = len(UNIT.encode("utf-8"))
MIB = 1 << 20
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")

# The page builds the big texts itself and checks what comes back, so WebDriver carries only verdicts.
BIG_PAYLOADS = """
return (async (unit, outRepeat, errRepeat, tempRepeat, recordRepeat, records) => {
const ipc = window.__VANTARO_IPC__;
const verdict = {};
const run = await ipc.invoke("opencli_run", {args: ["big"]});
verdict.run = {stdout: run.stdout === unit.repeat(outRepeat), stderr: run.stderr === unit.repeat(errRepeat),
               code: run.code, stdoutLength: run.stdout.length};
verdict.tempPath = await ipc.invoke("write_temp_text", {content: unit.repeat(tempRepeat)});
const lines = [];
for (let i = 0; i < records; i++) {
  const line = JSON.stringify({id: "big-" + i, kind: "note", title: "大记录 " + i, content: unit.repeat(recordRepeat)});
  await ipc.invoke("history_append", {line});
  lines.push(line + "\\n");
}
const read = await ipc.invoke("history_read", {});
verdict.history = {same: read === lines.join(""), length: read.length};
return verdict;
})(...arguments);
"""

# A thousand calls sent before the first answer comes; each answer checked against its call.
IN_FLIGHT = """
return (async (total, version) => {
const ipc = window.__VANTARO_IPC__;
const kinds = [
  [i => ["plugin:app|version", {}], (v, i) => v === version],
  [i => ["hotpatch_status", {}], (v, i) => v && v.activeVersion === null && typeof v.nativeVersion === "string"],
  [i => ["write_temp_text", {content: "调用 " + i}], (v, i) => typeof v === "string"],
  [i => ["opencli_run", {args: ["echo", String(i)]}], (v, i) => v.stdout === "echo " + i + "\\n" && v.code === 0],
  [i => ["history_read", {}], (v, i) => typeof v === "string"],
];
const calls = [];
for (let i = 0; i < total; i++) {
  // One run of the CLI in ten: each is a thread and a child process.
  const k = i % 10 === 3 ? 3 : [0, 1, 2, 4][i % 4];
  const [cmd, args] = kinds[k][0](i);
  calls.push(ipc.invoke(cmd, args).then(v => ({i, k, ok: kinds[k][1](v, i), v}),
                                        e => ({i, k, ok: false, v: String(e)})));
}
const answers = await Promise.all(calls);
return {
  count: answers.length,
  wrong: answers.filter(a => !a.ok).slice(0, 5),
  temps: answers.filter(a => a.k === 2).map(a => [a.i, a.v]),
};
})(...arguments);
"""

OPEN_DIALOG = """
window.__e2eDialog = undefined;
window.__VANTARO_IPC__.invoke("plugin:dialog|open", {options: {multiple: true, defaultPath: arguments[0],
    filters: arguments[1] ? [{name: "图片", extensions: ["jpg", "jpeg", "png", "gif", "webp"]}] : null}})
  .then(v => { window.__e2eDialog = {ok: true, value: v}; }, e => { window.__e2eDialog = {ok: false, error: String(e)}; });
"""

# The stand-in for the runtime's Bun: the CLI entry comes first, then the run's own arguments.
STANDIN_BUN = """#!/bin/sh
shift
if [ "$1" = big ]; then
  /bin/cat '{out}'
  /bin/cat '{err}' >&2
  exit 7
fi
printf '%s\\n' "$*"
"""


class StressTest(E2ETestCase):
    def setUp(self):
        self.binary = self.vantaro_bin()
        self.desk = self.desktop(window_manager=True)
        self.data = data_dir(self.desk)
        self.out_repeat = 6 * MIB // UNIT_BYTES
        self.err_repeat = 2 * MIB // UNIT_BYTES
        self.provision_standin()

    def provision_standin(self):
        """A data folder whose runtime is a shell script answering for Bun and the CLI."""
        bin_dir = os.path.join(self.data, "runtime", "bin")
        entry_dir = os.path.join(self.data, "runtime", "prefix", "node_modules", "@hollisfen", "opencli", "dist", "src")
        os.makedirs(bin_dir)
        os.makedirs(entry_dir)
        with open(os.path.join(entry_dir, "main.js"), "w") as f:
            f.write("// the stand-in Bun never reads this\n")
        with open(os.path.join(self.data, "runtime", "installed.json"), "w") as f:
            f.write(INSTALLED_JSON)
        out, err = self.desk.path("cli-stdout.txt"), self.desk.path("cli-stderr.txt")
        for path, repeat in ((out, self.out_repeat), (err, self.err_repeat)):
            with open(path, "w", encoding="utf-8") as f:
                f.write(UNIT * repeat)
        bun = os.path.join(bin_dir, "bun")
        with open(bun, "w") as f:
            f.write(STANDIN_BUN.format(out=out, err=err))
        os.chmod(bun, 0o755)

    def start(self):
        app = webdriver.launch(self.desk, self.binary)
        self.addCleanup(app.close)
        wait_until(lambda: app.wd.execute("return !!window.__VANTARO_IPC__ && document.readyState === 'complete'"),
                   timeout=90, message="page with its IPC bridge")
        app.wd.set_timeouts(script_ms=300000)
        return app

    def call(self, app, cmd, args=None):
        return app.wd.execute(CALL, cmd, args or {}, timeout=300)

    def assert_alive(self, app):
        version = self.call(app, "plugin:app|version")
        self.assertTrue(version["ok"], version)
        self.assertTrue(app.alive(), "the program is gone")
        return version["value"]

    def pictures(self, name, count):
        folder = self.desk.path(name)
        os.makedirs(folder)
        paths = []
        for i in range(count):
            paths.append(os.path.join(folder, f"图片-{i:03}.png"))
            with open(paths[-1], "wb") as f:
                f.write(PNG)
        return paths

    def choose_all(self, app, folder, image_filter=True):
        """Opens the dialog on folder, selects every file with the keyboard and accepts: the dialog's answer."""
        app.wd.execute(OPEN_DIALOG, folder, image_filter)
        x11 = self.desk.x11()
        chooser = x11.wait_window(name="选择文件", pid=app.pid, viewable=True, timeout=60)
        env = self.desk.env
        subprocess.run(["xdotool", "windowactivate", "--sync", str(chooser.id)], env=env, check=True, timeout=30)
        # The folder is listed after the window shows: select again until the answer comes.
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            time.sleep(1.5)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "Return"], env=env, check=True, timeout=30)
            try:
                return wait_until(lambda: app.wd.execute("return window.__e2eDialog || null"), timeout=5,
                                  message="the dialog's answer")
            except AssertionError:
                if not app.alive():
                    raise
        self.fail("the file dialog never answered")

    def test_dialog_with_many_files(self):
        app = self.start()
        many = self.pictures("many", 200)
        answer = self.choose_all(app, os.path.dirname(many[0]))
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(sorted(answer["value"]), many)

        # The compose page's own case: thirteen images, then a while later the program still answers.
        thirteen = self.pictures("thirteen", 13)
        answer = self.choose_all(app, os.path.dirname(thirteen[0]))
        self.assertEqual(sorted(answer["value"]), thirteen)
        time.sleep(12)
        self.assert_alive(app)

    def test_dialog_refuses_a_name_that_is_not_utf8(self):
        # The page could only get a mangled path that names no file: the call is refused instead.
        app = self.start()
        folder = self.desk.path("latin1")
        os.makedirs(folder)
        for name in (b"fine.png", b"caf\xe9.png"):
            with open(os.path.join(os.fsencode(folder), name), "wb") as f:
                f.write(PNG)
        # Without a filter: the image filter does not list such a name.
        answer = self.choose_all(app, folder, image_filter=False)
        self.assertEqual(answer, {"ok": False, "error": "文件名不是 UTF-8 编码，改个名字再选"})
        self.assert_alive(app)

    def test_payloads_of_several_mib_both_ways(self):
        app = self.start()
        temp_repeat, record_repeat, records = 8 * MIB // UNIT_BYTES, MIB // UNIT_BYTES, 4
        verdict = app.wd.execute(BIG_PAYLOADS, UNIT, self.out_repeat, self.err_repeat, temp_repeat,
                                 record_repeat, records, timeout=600)
        self.assertEqual(verdict["run"], {"stdout": True, "stderr": True, "code": 7,
                                          "stdoutLength": len(UNIT) * self.out_repeat})
        with open(verdict["tempPath"], encoding="utf-8") as f:
            self.assertTrue(f.read() == UNIT * temp_repeat, "write_temp_text wrote other text")
        self.assertTrue(verdict["history"]["same"], verdict["history"])
        with open(os.path.join(self.data, "history.jsonl"), encoding="utf-8") as f:
            self.assertEqual([json.loads(line)["id"] for line in f], [f"big-{i}" for i in range(records)])
        self.assert_alive(app)

    def test_a_thousand_calls_in_flight(self):
        app = self.start()
        version = self.assert_alive(app)
        result = app.wd.execute(IN_FLIGHT, 1000, version, timeout=600)
        self.assertEqual((result["count"], result["wrong"]), (1000, []))
        temps = dict(result["temps"])
        self.assertEqual(len(set(temps.values())), len(temps), "two calls were given one temp file")
        for i, path in temps.items():
            with open(path, encoding="utf-8") as f:
                self.assertEqual(f.read(), f"调用 {i}")
        self.assert_alive(app)

    def test_hot_ui_entered_and_cleared_again_and_again(self):
        require_packages(self, self.binary)
        server = PackageServer()
        self.addCleanup(server.close)
        manifest, server.archive = make_package(server.url("/ui.tar.gz"))
        app = self.start()

        for _ in range(3):
            applied = self.call(app, "apply_hotpatch", {"manifest": manifest})
            self.assertTrue(applied["ok"], applied)
            self.assertEqual(self.call(app, "hotpatch_status")["value"]["activeVersion"], "0.2.0")
            # Several navigations asked for at once, each call answered by a page on its way out.
            app.wd.execute("for (let i = 0; i < 10; i++) window.__VANTARO_IPC__.invoke('enter_hot_ui', {}).catch(() => {});")
            wait_page(app, HOT_URL, SAMPLE_TITLE, timeout=120)
            wait_until(lambda: app.wd.execute("return document.getElementById('status').textContent")
                       == '{"activeVersion":"0.2.0","nativeVersion":"0.1.0"}',
                       timeout=60, message="the hot page's native call")
            cleared = app.wd.execute("""
                const ipc = window.__VANTARO_IPC__;
                return Promise.all([0, 1, 2, 3, 4].map(() => ipc.invoke("clear_hotpatch", {}).then(v => v === null)));""",
                                     timeout=120)
            self.assertEqual(cleared, [True] * 5)
            app.wd.execute("location.reload()")
            wait_page(app, "hot://localhost/", "Vantaro", timeout=120)
            app.wd.navigate("app://localhost/index.html")
            wait_page(app, "app://localhost/", "Vantaro", timeout=120)
        self.assertEqual(self.call(app, "hotpatch_status")["value"]["activeVersion"], None)
        self.assert_alive(app)


if __name__ == "__main__":
    unittest.main()
