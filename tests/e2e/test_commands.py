"""Native commands called by the real program's page through its IPC bridge."""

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


class CommandsTest(E2ETestCase):
    def test_history_round_trip_and_cli_run_before_provisioning(self):
        binary = self.vantaro_bin()
        desk = self.desktop()
        # The data folder exists, as after any earlier start; the CLI has not been provisioned.
        data_dir = os.path.join(desk.env["XDG_DATA_HOME"], "cn.vantaro.desktop")
        os.makedirs(data_dir)
        app = webdriver.launch(desk, binary)
        self.addCleanup(app.close)
        wait_until(lambda: app.wd.execute("return !!window.__VANTARO_IPC__ && document.readyState === 'complete'"),
                   timeout=60, message="page with its IPC bridge")
        app.wd.set_timeouts(script_ms=60000)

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


if __name__ == "__main__":
    unittest.main()
