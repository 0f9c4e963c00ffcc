#!/usr/bin/env python3
"""Provisioning figures of the real program against the local fixture registry: a cold run
(empty data folder: Bun downloaded, checked, unpacked and proven, the CLI added with Bun,
launchers, patch, installed.json) and a warm run right after (everything current), timed in
the page around provision_runtime through the real bridge; and the same work done by a
minimal program (one GET into memory, SHA-512, GNU tar, chmod, `bun --version`, `bun add`).

  bench/provision.py [--runs N] [--bin build/vantaro]

Prints medians and ratios. Not a test: nothing is asserted.
"""
import argparse
import base64
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures", "registry"))

from harness import webdriver  # noqa: E402
from harness.display import Desktop  # noqa: E402
from harness.procs import wait_until  # noqa: E402
import registry  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import peak_rss_kib  # noqa: E402  (the start-up bench beside this file)

MANIFEST = {"bunVersion": "1.3.14", "opencliPkg": "@hollisfen/opencli",
            "opencliVersion": "npm:corvelle-opencli@1.0.28"}
PLATFORM = "linux-x64"

# Two timed calls in the page; the clock is the page's own.
TIMED_CALLS = """
const manifest = arguments[0];
const done = arguments[arguments.length - 1];
const ipc = window.__VANTARO_IPC__;
(async () => {
  const times = [];
  for (let i = 0; i < 2; i++) {
    const t0 = performance.now();
    try { await ipc.invoke("provision_runtime", {manifest}); } catch (e) { done({error: String(e)}); return; }
    times.push(performance.now() - t0);
  }
  done({times});
})();
"""


def program_run(binary, url, i):
    with Desktop(f"bench-provision-{i}") as desk:
        app = webdriver.launch(desk, binary)
        try:
            wait_until(lambda: app.wd.execute("return !!window.__VANTARO_IPC__ && document.readyState === 'complete'"),
                       timeout=60, message="page with its IPC bridge")
            app.wd.set_timeouts(script_ms=600000)
            before = peak_rss_kib(app.pid)
            out = app.wd.execute_async(TIMED_CALLS, dict(MANIFEST, registry=url), timeout=620)
            if "error" in out:
                raise RuntimeError(out["error"])
            return out["times"][0], out["times"][1], before, peak_rss_kib(app.pid)
        finally:
            app.close()


def run(argv, cwd=None, env=None):
    subprocess.run(argv, cwd=cwd, env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def bare_run(url):
    """The same work by a minimal program; cold and warm times in ms."""
    root = tempfile.mkdtemp(prefix="bench-bare-")
    try:
        bin_dir, prefix = os.path.join(root, "bin"), os.path.join(root, "prefix")
        os.makedirs(bin_dir)
        os.makedirs(prefix)
        bun = os.path.join(bin_dir, "bun")
        env = dict(os.environ, HOME=root, BUN_INSTALL=prefix, BUN_CONFIG_REGISTRY=url)
        t0 = time.perf_counter()
        with urllib.request.urlopen(f"{url}/@oven/bun-{PLATFORM}/1.3.14", timeout=30) as r:
            integrity = json.load(r)["dist"]["integrity"]
        with urllib.request.urlopen(f"{url}/@oven/bun-{PLATFORM}/-/bun-{PLATFORM}-1.3.14.tgz", timeout=30) as r:
            body = r.read()
        digest = "sha512-" + base64.b64encode(hashlib.sha512(body).digest()).decode()
        if digest != integrity:
            raise RuntimeError("integrity")
        # GNU tar and gzip do the unpacking, as C code does in the program.
        with open(bun, "wb") as dst:
            subprocess.run(["tar", "-xzOf", "-", "package/bin/bun"], input=body, stdout=dst, check=True)
        os.chmod(bun, 0o755)
        run([bun, "--version"])
        with open(os.path.join(prefix, "bunfig.toml"), "w") as f:
            f.write(f'[install]\nregistry = "{url}"\n')
        with open(os.path.join(prefix, "package.json"), "w") as f:
            f.write('{\n  "name": "vantaro-runtime",\n  "private": true\n}\n')
        run([bun, "add", MANIFEST["opencliPkg"] + "@" + MANIFEST["opencliVersion"]], cwd=prefix, env=env)
        cold = (time.perf_counter() - t0) * 1000.0
        t0 = time.perf_counter()
        run([bun, "--version"])
        for name in ("cvcli", "vrz", "installed.json"):
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write("x\n")
        warm = (time.perf_counter() - t0) * 1000.0
        return cold, warm
    finally:
        shutil.rmtree(root, ignore_errors=True)


def median_range(values):
    return f"median {statistics.median(values):.0f} ms (min {min(values):.0f}, max {max(values):.0f})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "vantaro"))
    ap.add_argument("--cache", default=os.environ.get("VANTARO_BUN_CACHE") or os.path.join(ROOT, "build", "bun-cache"))
    args = ap.parse_args()
    if not registry.fetch_bun(args.cache):
        sys.exit(f"the real Bun builds are not in {args.cache}")
    cold, warm, bare_cold, bare_warm, rss = [], [], [], [], []
    with registry.running_registry(args.cache) as reg:
        for i in range(args.runs):
            c, w, before, after = program_run(os.path.abspath(args.bin), reg.url, i)
            bc, bw = bare_run(reg.url)
            cold.append(c), warm.append(w), bare_cold.append(bc), bare_warm.append(bw), rss.append((before, after))
            print(f"run {i + 1}: program cold {c:.0f} ms, warm {w:.0f} ms; minimal program cold {bc:.0f} ms, "
                  f"warm {bw:.0f} ms; program peak RSS {before / 1024:.1f} -> {after / 1024:.1f} MiB")
    print(f"cold provisioning (program): {median_range(cold)}")
    print(f"cold, minimal program:       {median_range(bare_cold)}")
    print(f"warm provisioning (program): {median_range(warm)}")
    print(f"warm, minimal program:       {median_range(bare_warm)}")
    print(f"ratio program / minimal: cold {statistics.median(cold) / statistics.median(bare_cold):.2f}, "
          f"warm {statistics.median(warm) / statistics.median(bare_warm):.2f}")
    print(f"program peak RSS: median {statistics.median(a for _, a in rss) / 1024:.1f} MiB after the cold run, "
          f"{statistics.median(b for b, _ in rss) / 1024:.1f} MiB before it")


if __name__ == "__main__":
    main()
