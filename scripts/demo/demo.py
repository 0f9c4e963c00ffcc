"""The demo environment: a Vantaro build whose page installs from a loopback npm registry
(tests/fixtures/registry) serving the real Bun builds and the stand-in automation CLI
(tests/fixtures/automation-cli), run with a HOME, XDG folders and a data folder of its own
inside the build tree. Nothing is published anywhere.

    demo.py run  --bin BUILD/vantaro [--fail SITES] [-- program arguments]
        starts the program on the current display and waits for it; once the setup screen has
        installed the runtime, prints the vrz command an assistant would run, for another terminal
    demo.py walk --bin BUILD/vantaro --out DIR [--fail SITES]
        on a virtual display, walks the page by WebDriver from the setup screen to the
        history page, runs that vrz command, and writes a PNG of each step to DIR

Everything started here stops when the program exits, on Ctrl-C, SIGTERM or a failure.
"""

import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, os.path.join(REPO, "tests", "fixtures", "registry"))
sys.path.insert(0, os.path.join(REPO, "tests", "fixtures", "automation-cli"))

import registry  # noqa: E402
import standin  # noqa: E402
from harness.procs import Process, port_open  # noqa: E402

CLI_SOURCES = os.path.join(REPO, "tests", "fixtures", "automation-cli")
PACK_CLI = os.path.join(CLI_SOURCES, "pack.sh")
# What the stand-in answers with a publish: the command words of its capability table.
PUBLISH_COMMANDS = ("publish", "publish-image", "publish-video", "article", "upload")
# A real sign-in waits for the user in the browser; a real publish takes a moment per site.
LOGIN_MS = 2500
PUBLISH_MS = 2500
# The Bun download runs at a pace at which the setup screen's bar can be watched.
BUN_PACE = {"path": "/@oven/bun-*/-/bun-*.tgz", "kind": "slow", "chunk": 1 << 20, "delay_ms": 100}
# What an asked-for failure says: the platform's rate limit.
FAIL_STDERR = "Error: rate limit: too many articles today\n"


# The program's data folder under XDG_DATA_HOME: the name is its identifier.
DATA_FOLDER = "cn.vantaro.desktop"
# The post the assistant's command publishes, to the two sites the walk signs in to.
ASSISTANT_SITES = {"zhihu": "知乎", "juejin": "掘金"}
ASSISTANT_TITLE = "Vantaro 演示：这一篇是 AI 助手用 vrz 发的"
ASSISTANT_BODY = "从另一个终端运行 vrz publish，走的是和窗口里相同的检查和发布流程。"


class DemoError(Exception):
    pass


def build_registry(build_dir):
    """The registry address the build baked into its page."""
    cache = os.path.join(build_dir, "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8") as f:
            found = re.search(r"^VANTARO_UI_REGISTRY:[A-Z]+=(.*)$", f.read(), re.M)
    except OSError:
        found = None
    url = found.group(1).strip() if found else ""
    parts = urllib.parse.urlsplit(url)
    if parts.hostname not in ("127.0.0.1", "localhost") or not parts.port:
        raise DemoError(f"{build_dir} is not a demo build: its page names no loopback registry "
                        f"(build it with scripts/build.sh demo)")
    return url.rstrip("/"), parts.port


def bun_cache(build_dir):
    """The real Bun builds, fetched once with npm into a cache in the build tree."""
    cache = os.environ.get(registry.CACHE_ENV) or os.path.join(build_dir, "demo", "fixture-cache")
    if not registry.fetch_bun(cache):
        raise DemoError(f"the Bun builds could not be fetched into {cache}")
    return cache


def packed_cli(demo_dir):
    """The stand-in CLI packed with npm, again only when its files changed."""
    digest = hashlib.sha256()
    for root, dirs, files in os.walk(CLI_SOURCES):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(files):
            path = os.path.join(root, name)
            digest.update(os.path.relpath(path, CLI_SOURCES).encode() + b"\0")
            with open(path, "rb") as f:
                digest.update(f.read())
    out = os.path.join(demo_dir, "cli", digest.hexdigest()[:16])
    stamp = os.path.join(out, "tarball")
    if os.path.exists(stamp):
        with open(stamp, encoding="utf-8") as f:
            tarball = f.read().strip()
        if os.path.isfile(tarball):
            return tarball
    shutil.rmtree(os.path.join(demo_dir, "cli"), ignore_errors=True)
    packed = subprocess.run(["sh", PACK_CLI, out], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if packed.returncode != 0:
        raise DemoError(f"packing the stand-in CLI failed: {packed.stderr.strip()}")
    tarball = packed.stdout.strip().splitlines()[-1]
    with open(stamp, "w", encoding="utf-8") as f:
        f.write(tarball + "\n")
    return tarball


def standin_state(fail_sites):
    """The stand-in's scripted part for this run: timings, and failures only where asked."""
    faults = [{"site": site, "command": command, "kind": "exit", "code": 1, "stderr": FAIL_STDERR,
               "delay_ms": PUBLISH_MS}
              for site in fail_sites for command in PUBLISH_COMMANDS]
    faults += [{"command": command, "kind": "delay", "ms": PUBLISH_MS} for command in PUBLISH_COMMANDS]
    return {"login_delay_ms": LOGIN_MS, "faults": faults}


def prepare_standin(state_dir, fail_sites):
    """Keeps what the stand-in recorded (sign-ins, the post counter), replaces the script."""
    os.makedirs(state_dir, exist_ok=True)
    try:
        state = standin.read_state(state_dir)
    except (OSError, ValueError):
        state = {}
    state.update(standin_state(fail_sites))
    standin.write_state(state_dir, state)
    return {standin.STATE_ENV: state_dir}


def assistant_launcher(data_home):
    """vrz as the runtime's setup writes it into the data folder."""
    return os.path.join(data_home, DATA_FOLDER, "runtime", "bin", "vrz")


def assistant_command(data_home, state_dir):
    """The vrz command line a user runs from another terminal against the running demo. The
    demo's platforms are the stand-in's state folder: vrz hands the variable naming it on to the
    CLI as the program does, so both reach the same sign-ins."""
    words = [assistant_launcher(data_home), "publish", "--kind", "article",
             "--site", ",".join(ASSISTANT_SITES), "--title", ASSISTANT_TITLE, "--body", ASSISTANT_BODY]
    return f"{standin.STATE_ENV}={shlex.quote(state_dir)} {shlex.join(words)}"


def assistant_hint(data_home, state_dir):
    names = "、".join(ASSISTANT_SITES.values())
    return (f"demo: the assistant's way in: once {names} are signed in (账号管理), run this from another "
            f"terminal; its batch shows on 发布记录 as \"AI 发布\":\n  {assistant_command(data_home, state_dir)}")


def print_assistant_hint_when_ready(data_home, state_dir, app):
    """Prints the hint once, as soon as the setup screen has written vrz (at once when an
    earlier session did)."""
    def watch():
        launcher = assistant_launcher(data_home)
        while not os.path.exists(launcher):
            if not app.alive():
                return
            time.sleep(0.5)
        print(assistant_hint(data_home, state_dir), flush=True)
    threading.Thread(target=watch, name="assistant-hint", daemon=True).start()


class DemoRegistry:
    """The loopback registry on the port the build's page names, for a with-block."""

    def __init__(self, bin_path):
        if not os.access(bin_path, os.X_OK):
            raise DemoError(f"no program at {bin_path} (build it with scripts/build.sh demo)")
        self.build_dir = os.path.dirname(os.path.abspath(bin_path))
        self.demo_dir = os.path.join(self.build_dir, "demo")
        self.url, self.port = build_registry(self.build_dir)
        self._running = None

    def __enter__(self):
        if port_open(self.port):
            raise DemoError(
                f"port {self.port} is taken by another program: the demo build's page installs from "
                f"{self.url}, so the demo's registry must listen there. Stop that program, or pick "
                f"another port with VANTARO_DEMO_PORT=<port> (the demo's page is then rebuilt).")
        os.makedirs(self.demo_dir, exist_ok=True)
        cache = bun_cache(self.build_dir)
        faults = os.path.join(self.demo_dir, "registry-faults.json")
        with open(faults, "w", encoding="utf-8") as f:
            json.dump([BUN_PACE], f)
        self._running = registry.running_registry(cache, faults_file=faults,
                                                  cli_tarball=packed_cli(self.demo_dir), port=self.port)
        try:
            self._running.__enter__()
        except RuntimeError as exc:
            raise DemoError(f"the demo's registry did not start on port {self.port}: {exc}") from None
        return self

    def __exit__(self, *exc):
        return self._running.__exit__(*exc)


def stop_on_signals():
    """Ctrl-C, SIGTERM and SIGHUP unwind, so every with-block and finally runs (also where the
    shell started us with SIGINT ignored)."""
    def unwind(_sig, _frame):
        raise KeyboardInterrupt
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, unwind)


def own_home(root):
    """HOME and the XDG folders of the demo, so the user's own Vantaro data, autostart entry
    and assistants' skill folders are never touched."""
    home = os.path.join(root, "home")
    dirs = {"HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state")}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)
    return dirs


def run(args):
    with DemoRegistry(args.bin) as reg:
        root = os.path.join(reg.demo_dir, "session")
        env = {k: v for k, v in os.environ.items() if k != "VANTARO_AUTOMATION"}
        # The X server still wants the user's own cookie once HOME moves.
        xauth = os.path.join(os.path.expanduser("~"), ".Xauthority")
        if "XAUTHORITY" not in env and os.path.exists(xauth):
            env["XAUTHORITY"] = xauth
        env.update(own_home(root))
        state_dir = os.path.join(root, "standin")
        env.update(prepare_standin(state_dir, args.fail))
        log = os.path.join(root, "vantaro.log")
        app = Process([os.path.abspath(args.bin), *args.program_args], env, log, name="vantaro")
        print(f"demo: data in {root}, program log {log}; quit from the tray menu or press Ctrl-C", flush=True)
        print_assistant_hint_when_ready(env["XDG_DATA_HOME"], state_dir, app)
        try:
            code = app.popen.wait()
        finally:
            app.stop()
        # Ended by a signal: the shell's way of saying so.
        return code if code >= 0 else 128 - code


def parse(argv):
    p = argparse.ArgumentParser(prog="demo.py", description=__doc__.split("\n\n")[0])
    p.add_argument("action", choices=("run", "walk"))
    p.add_argument("--bin", required=True, help="the demo build's program")
    p.add_argument("--out", default=os.path.join(REPO, "out"), help="where the walk's PNGs go")
    p.add_argument("--fail", default="", help="comma-separated sites whose publishing fails")
    # What follows "--" goes to the program as it is.
    cut = argv.index("--") if "--" in argv else len(argv)
    args = p.parse_args(argv[:cut])
    args.program_args = argv[cut + 1:]
    args.fail = [s for s in args.fail.split(",") if s]
    return args


def main(argv):
    args = parse(argv)
    stop_on_signals()
    try:
        if args.action == "run":
            return run(args)
        import walk
        return walk.walk(args, sys.modules[__name__])
    except DemoError as exc:
        print(f"demo: {exc}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("demo: stopped", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
