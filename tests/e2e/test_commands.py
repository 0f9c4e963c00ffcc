"""Native commands called by the real program's page through its IPC bridge."""

import hashlib
import json
import os
import unittest

from harness import E2ETestCase, webdriver
from harness.procs import wait_until

# Calls each [command, args] in turn and hands back every outcome, resolved or rejected.
INVOKE_IN_TURN = """
const calls = arguments[0];
const done = arguments[arguments.length - 1];
const ipc = window.__VANTARO_IPC__;
(async () => {
  const outcomes = [];
  for (const [cmd, args] of calls) {
    try {
      outcomes.push({ok: true, value: await ipc.invoke(cmd, args)});
    } catch (error) {
      outcomes.push({ok: false, error: error});
    }
  }
  done(outcomes);
})();
"""

# Reads a large history, tries the reserved reply path the way a page could, then reads an
# empty history; reports what came back.
LARGE_READ = """
const done = arguments[arguments.length - 1];
const ipc = window.__VANTARO_IPC__;
const hex = async text => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text))))
  .map(b => b.toString(16).padStart(2, "0")).join("");
const status = (url, init) => fetch(url, init).then(r => r.status, e => String(e));
(async () => {
  const read = await ipc.invoke("history_read", {});
  const verdict = {length: read.length, sha256: await hex(read)};
  verdict.unknown = await status("app://localhost/__vantaro_reply__/" + "0".repeat(32));
  verdict.notAnAsset = await status("app://localhost/__vantaro_reply__/index.html");
  verdict.post = await status("app://localhost/__vantaro_reply__/" + "0".repeat(32), {method: "POST", body: "x"});
  await ipc.invoke("history_clear", {});
  verdict.small = await ipc.invoke("history_read", {});
  done(verdict);
})().catch(e => done({error: String(e)}));
"""


class CommandsTest(E2ETestCase):
    def launch_page(self, desk, script_ms):
        app = webdriver.launch(desk, self.vantaro_bin())
        self.addCleanup(app.close)
        wait_until(lambda: app.wd.execute("return !!window.__VANTARO_IPC__ && document.readyState === 'complete'"),
                   timeout=60, message="page with its IPC bridge")
        app.wd.set_timeouts(script_ms=script_ms)
        return app

    def test_history_round_trip_and_cli_run_before_provisioning(self):
        desk = self.desktop()
        # The data folder exists, as after any earlier start; the CLI has not been provisioned.
        data_dir = os.path.join(desk.env["XDG_DATA_HOME"], "cn.vantaro.desktop")
        os.makedirs(data_dir)
        app = self.launch_page(desk, script_ms=60000)

        line = '{"id":"e2e-1","from":"app","kind":"note","title":"端到端 \\"测试\\"","results":[]}'
        outcomes = app.wd.execute_async(INVOKE_IN_TURN, [
            ["history_append", {"line": line}],
            ["history_read", {}],
            ["opencli_run", {"args": ["auth", "status", "-f", "json"]}],
            ["history_append", {}],
        ], timeout=90)

        self.assertEqual(outcomes, [
            {"ok": True, "value": None},
            {"ok": True, "value": line + "\n"},
            {"ok": False, "error": "cvcli 尚未就绪，请先完成运行环境准备"},
            {"ok": False, "error": "invalid args `line` for command `history_append`: "
                                   "command history_append missing required key line"},
        ])
        with open(os.path.join(data_dir, "history.jsonl"), "rb") as f:
            self.assertEqual(f.read(), (line + "\n").encode("utf-8"))

    def test_large_history_read_is_fetched_once_and_arrives_whole(self):
        desk = self.desktop()
        data_dir = os.path.join(desk.env["XDG_DATA_HOME"], "cn.vantaro.desktop")
        os.makedirs(data_dir)
        # About 3 MiB: CJK, quotes, backslashes and control characters the reply must escape.
        lines = [json.dumps({"id": f"big-{i}", "kind": "note", "title": f"大记录 \"{i}\" \\ \t",
                             "content": "长文本，" * 200 + "\u0001"}, ensure_ascii=False) for i in range(1500)]
        text = "".join(line + "\n" for line in lines)
        with open(os.path.join(data_dir, "history.jsonl"), "w", encoding="utf-8") as f:
            f.write(text)
        app = self.launch_page(desk, script_ms=120000)

        verdict = app.wd.execute_async(LARGE_READ, timeout=150)
        self.assertEqual(verdict, {"length": len(text), "sha256": hashlib.sha256(text.encode("utf-8")).hexdigest(),
                                   "unknown": 404, "notAnAsset": 404, "post": 405, "small": ""})


if __name__ == "__main__":
    unittest.main()
