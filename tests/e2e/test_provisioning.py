"""Provisioning the private runtime through the real page bridge, from an empty data
folder, against the fixture npm registry serving the real Bun build and the stand-in CLI."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from harness import REPO_ROOT, E2ETestCase, vantaro_bin, webdriver
from harness.procs import wait_until

sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "fixtures", "registry"))
import registry  # noqa: E402  (the fixture registry's own helpers)
import test_commands  # noqa: E402  (its INVOKE_IN_TURN)

# The test build's page names this registry (scripts/build.sh test); the page provisions
# from it on its own at start-up, so the fixture registry must answer there.
DEFAULT_E2E_REGISTRY = "http://127.0.0.1:47213"

MANIFEST_BASE = {
    "bunVersion": "1.3.14",
    "opencliPkg": "@hollisfen/opencli",
    "opencliVersion": "npm:corvelle-opencli@1.0.28",
}

# Keeps every runtime-progress payload in window.__provisionEvents.
SUBSCRIBE = """
const done = arguments[arguments.length - 1];
const ipc = window.__VANTARO_IPC__;
window.__provisionEvents = [];
const handler = ipc.transformCallback((msg) => window.__provisionEvents.push(msg.payload));
ipc.invoke("plugin:event|listen", {event: "runtime-progress", target: {kind: "Any"}, handler}).then(done, done);
"""


def e2e_registry_url():
    path = os.path.join(REPO_ROOT, "tests", "fixtures", "e2e-registry-url")
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip() or DEFAULT_E2E_REGISTRY
    except OSError:
        return DEFAULT_E2E_REGISTRY


def bun_cache():
    """VANTARO_BUN_CACHE, else bun-cache in the program's build folder, else build/bun-cache."""
    if os.environ.get("VANTARO_BUN_CACHE"):
        return os.environ["VANTARO_BUN_CACHE"]
    beside = os.path.join(os.path.dirname(vantaro_bin()), "bun-cache")
    return beside if os.path.isdir(beside) else os.path.join(REPO_ROOT, "build", "bun-cache")


class FixtureRegistry(registry.RunningRegistry):
    """server.py on the fixed port the test build's page names."""

    def __init__(self, cache_dir, port):
        self.tmp = tempfile.TemporaryDirectory(prefix="e2e-registry-")
        ready = os.path.join(self.tmp.name, "port")
        self.stderr = open(os.path.join(self.tmp.name, "stderr"), "w+b")
        proc = subprocess.Popen([sys.executable, registry.SERVER, "--port", str(port), "--ready-file", ready,
                                 "--data", cache_dir, "--watch-stdin"],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self.stderr)
        super().__init__(proc, port)
        try:
            wait_until(lambda: os.path.exists(ready) or proc.poll() is not None, timeout=120,
                       message="the fixture registry to listen")
        except Exception:
            self.close()
            raise
        if proc.poll() is not None:
            self.stderr.seek(0)
            text = self.stderr.read().decode("utf-8", "replace")
            self.close()
            raise RuntimeError(f"fixture registry did not start on port {port}: {text}")

    def close(self):
        if self.proc.stdin:
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()
        self.tmp.cleanup()


class ProvisioningTest(E2ETestCase):
    def test_provision_from_empty_then_run_the_cli_and_provision_again_without_downloads(self):
        binary = self.vantaro_bin()
        cache = bun_cache()
        if not registry.fetch_bun(cache):
            self.fail(f"the real Bun builds are not in {cache} and could not be fetched")
        url = e2e_registry_url()
        reg = FixtureRegistry(cache, urllib.parse.urlsplit(url).port)
        self.addCleanup(reg.close)
        manifest = dict(MANIFEST_BASE, registry=url + "/")

        desk = self.desktop()
        data_dir = os.path.join(desk.env["XDG_DATA_HOME"], "cn.vantaro.desktop")
        self.assertFalse(os.path.exists(data_dir))
        app = webdriver.launch(desk, binary)
        self.addCleanup(app.close)
        wait_until(lambda: app.wd.execute("return !!window.__VANTARO_IPC__ && document.readyState === 'complete'"),
                   timeout=60, message="page with its IPC bridge")
        app.wd.set_timeouts(script_ms=300000)

        self.assertIsInstance(app.wd.execute_async(SUBSCRIBE, timeout=60), int)
        first = app.wd.execute_async(test_commands.INVOKE_IN_TURN, [
            ["provision_runtime", {"manifest": manifest}],
            ["runtime_status", {"manifest": manifest}],
            ["opencli_run", {"args": ["auth", "status", "-f", "json"]}],
        ], timeout=330)
        self.assertEqual(first[0], {"ok": True, "value": None})
        self.assertEqual(first[1], {"ok": True, "value": {
            "bunInstalled": True, "bunVersion": "1.3.14", "opencliInstalled": True,
            "opencliVersion": "npm:corvelle-opencli@1.0.28", "stale": False, "ready": True}})
        self.assertTrue(first[2]["ok"], first[2])
        run = first[2]["value"]
        self.assertEqual(run["code"], 0, run)
        answer = json.loads(run["stdout"])
        self.assertIsInstance(answer, list)
        self.assertTrue(answer)

        events = app.wd.execute("return window.__provisionEvents")
        self.assertIn({"step": "start", "message": "正在准备运行环境", "percent": 0}, events)
        self.assertEqual(events[-1], {"step": "done", "message": "运行环境就绪", "percent": 100})
        for e in events:
            self.assertEqual(sorted(e), ["message", "percent", "step"])
        with open(os.path.join(data_dir, "runtime", "installed.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"bunVersion": "1.3.14", "opencliVersion": "npm:corvelle-opencli@1.0.28"})

        seen = len(reg.log())
        second = app.wd.execute_async(test_commands.INVOKE_IN_TURN, [["provision_runtime", {"manifest": manifest}]], timeout=330)
        self.assertEqual(second, [{"ok": True, "value": None}])
        self.assertEqual([p for p in reg.log()[seen:] if p.endswith(".tgz")], [])
        # However the page's own start-up run and these calls took turns, Bun and the CLI came once.
        fetched = [p for p in reg.log() if p.endswith(".tgz")]
        self.assertEqual(fetched, ["/@oven/bun-linux-x64/-/bun-linux-x64-1.3.14.tgz",
                                   "/corvelle-opencli/-/corvelle-opencli-1.0.28.tgz"])
        app.screenshot("provisioned")


if __name__ == "__main__":
    unittest.main()
