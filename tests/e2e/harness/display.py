"""An isolated desktop for one test: Xvfb, optional openbox, a private D-Bus
session with a StatusNotifierWatcher, and a throw-away HOME/XDG tree.

    with Desktop("test_name") as desk:
        proc = desk.spawn([binary], name="app")
        desk.screenshot("first")
"""

import atexit
import json
import os
import re
import select
import shutil
import signal
import sys
import tempfile
import threading
import time

from . import procs
from .procs import Process, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
ARTIFACTS_ROOT = os.environ.get(
    "VANTARO_E2E_ARTIFACTS", os.path.join(os.path.dirname(HERE), "artifacts"))
# Unusual numbers: developers' and CI's own X servers sit low.
DISPLAY_RANGE = range(173, 299)
PASSED_THROUGH = ("PATH", "LANG", "LC_ALL", "LANGUAGE", "TZ")
# A sanitized build's options; each program's reports go to files in the artefacts instead.
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
SANITIZER_LOG = "sanitizer"
SANITIZER_IN_OUTPUT = re.compile(r"^(\S+:\d+:\d+: runtime error: |==\d+==ERROR: \w+Sanitizer)", re.M)

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <!-- Only our own services: nothing from the machine gets activated. -->
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


_open_desktops = []


def _close_all():
    while _open_desktops:
        _open_desktops[-1].close()


def _sigterm(_sig, _frame):
    # Unwind like Ctrl-C so that cleanups and atexit end our processes.
    raise KeyboardInterrupt("SIGTERM")


def _install_guards():
    if getattr(_install_guards, "done", False):
        return
    _install_guards.done = True
    atexit.register(_close_all)
    if threading.current_thread() is threading.main_thread() and \
            signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
        signal.signal(signal.SIGTERM, _sigterm)


def keep_requested():
    return os.environ.get("VANTARO_E2E_KEEP") == "1"


def safe_name(name):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", name).strip("_") or "test"


def _read_with_deadline(fd, timeout):
    """What a child writes to fd before it closes it, exits, or timeout passes."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 64)
        if not chunk:
            break
        data += chunk
    return data


def display_free(n):
    return not (os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"))


class Desktop:
    def __init__(self, name, *, window_manager=False, watcher=True,
                 screen="1440x900x24", extra_env=None, xvfb_args=()):
        """name: artefacts go to tests/e2e/artifacts/<name>/.
        window_manager: run openbox. watcher: own org.kde.StatusNotifierWatcher.
        extra_env: added to every program spawn() starts.
        xvfb_args: further arguments for Xvfb (a bench's -fbdir, say).
        """
        self.name = safe_name(name)
        self.want_wm = window_manager
        self.want_watcher = watcher
        self.screen = screen
        self.extra_env = dict(extra_env or {})
        self.xvfb_args = list(xvfb_args)
        self.artifacts = os.path.join(ARTIFACTS_ROOT, self.name)
        self.root = None
        self.display = None
        self.bus_address = None
        self.env = {}
        self._processes = []
        self._x11 = None
        self._watcher_log = None

    # -- lifecycle -----------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self):
        _install_guards()
        _open_desktops.append(self)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.root = tempfile.mkdtemp(prefix="vantaro-e2e-")
        self._make_home()
        self._start_xvfb()
        self._start_dbus()
        if self.want_watcher:
            self._start_watcher()
        if self.want_wm:
            self._start_wm()

    def close(self):
        if self in _open_desktops:
            _open_desktops.remove(self)
        if self._x11 is not None:
            self._x11.close()
            self._x11 = None
        # Newest first: programs before the bus and the display they use.
        while self._processes:
            self._processes.pop().stop()
        if self.root:
            if keep_requested():
                print(f"\n[e2e] kept temp dir {self.root}", file=sys.stderr)
            else:
                shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    # -- pieces --------------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def artifact(self, filename):
        return os.path.join(self.artifacts, filename)

    def _make_home(self):
        home = self.path("home")
        runtime = self.path("runtime")
        dirs = {
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "TMPDIR": self.path("tmp"),
        }
        for d in dirs.values():
            os.makedirs(d, exist_ok=True)
        os.makedirs(runtime, mode=0o700)
        os.chmod(runtime, 0o700)  # mkdir's mode is masked by umask
        env = {k: os.environ[k] for k in PASSED_THROUGH if k in os.environ}
        env.setdefault("LANG", "C.UTF-8")
        env.update(dirs)
        env.update({
            "XDG_RUNTIME_DIR": runtime,
            "XDG_SESSION_TYPE": "x11",
            "GDK_BACKEND": "x11",
            # No accessibility bus and no dconf on our private bus.
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
        })
        # Pages load platform icons from a web service: every program here sends its web
        # requests to a closed loopback port, so tests stay offline; loopback stays direct.
        dead = f"http://127.0.0.1:{procs.free_port()}"
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
            env[name] = dead
        env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1,localhost"
        for name in SANITIZER_OPTIONS:
            if os.environ.get(name):
                # log_path is read from the ASan and UBSan options; LSan reports through ASan's.
                log = "" if name == "LSAN_OPTIONS" else f":log_path={self.artifact(SANITIZER_LOG)}"
                env[name] = os.environ[name] + log
        self.env = env

    def _start_xvfb(self):
        first = DISPLAY_RANGE.start + os.getpid() % 40
        candidates = [n for n in range(first, DISPLAY_RANGE.stop) if display_free(n)]
        for n in candidates[:10]:
            # -displayfd: only our own server writes there, and only once it accepts
            # clients; a socket file could be another server's that won the race.
            ready_r, ready_w = os.pipe()
            try:
                proc = Process(
                    ["Xvfb", f":{n}", "-screen", "0", self.screen, "-nolisten", "tcp",
                     "-noreset", "-displayfd", str(ready_w), *self.xvfb_args],
                    self.env, self.artifact("xvfb.log"), name="Xvfb", pass_fds=(ready_w,))
                os.close(ready_w)
                ready_w = None
                answer = _read_with_deadline(ready_r, 20)
            finally:
                if ready_w is not None:
                    os.close(ready_w)
                os.close(ready_r)
            if answer.strip() != str(n).encode():
                proc.stop()  # lost that display to someone else, or too slow
                continue
            self._processes.append(proc)
            self.display = f":{n}"
            self.env["DISPLAY"] = self.display
            wait_until(self._x_connects, timeout=20, message=f"X connection to :{n}", process=proc)
            return
        raise RuntimeError("no free X display found for Xvfb")

    def _x_connects(self):
        from Xlib import display as xdisplay
        d = xdisplay.Display(self.display)
        d.close()
        return True

    def _start_dbus(self):
        base = self.path("dbus")
        services = os.path.join(base, "services")
        os.makedirs(services)
        sock = os.path.join(base, "bus")
        conf = os.path.join(base, "session.conf")
        with open(conf, "w") as f:
            f.write(DBUS_CONFIG.format(socket=sock, services=services))
        proc = self.spawn(["dbus-daemon", f"--config-file={conf}", "--nofork", "--nopidfile"],
                          name="dbus-daemon")
        self.bus_address = f"unix:path={sock}"
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        wait_until(lambda: os.path.exists(sock), timeout=20, message="dbus-daemon socket",
                   process=proc)

    def _start_watcher(self):
        self._watcher_log = self.path("watcher.jsonl")
        proc = self.spawn([procs.SYSTEM_PYTHON, os.path.join(HERE, "watcher.py"), self._watcher_log],
                          name="watcher")
        wait_until(lambda: any(e["event"] == "ready" for e in self.watcher_events()),
                   timeout=20, message="StatusNotifierWatcher on the bus", process=proc)

    def _start_wm(self):
        proc = self.spawn(["openbox", "--sm-disable"], name="openbox")
        wait_until(lambda: self.x11().wm_running(), timeout=20,
                   message="openbox to manage the screen", process=proc)

    # -- for tests -----------------------------------------------------

    def spawn(self, argv, *, name=None, extra_env=None, env=None, cwd=None):
        """Starts a program in this desktop; it is ended by close() at the latest."""
        full_env = dict(self.env if env is None else env)
        full_env.update(self.extra_env)
        full_env.update(extra_env or {})
        name = name or os.path.basename(argv[0])
        proc = Process(argv, full_env, self.artifact(f"{safe_name(name)}.log"), name=name, cwd=cwd)
        self._processes.append(proc)
        return proc

    @property
    def processes(self):
        """What this desktop will end on close, oldest first."""
        return list(self._processes)

    def forget(self, proc):
        """Stops proc now and drops it from the cleanup list."""
        proc.stop()
        if proc in self._processes:
            self._processes.remove(proc)

    def sanitizer_reports(self):
        """[(file, text)] of every sanitizer report here: the files ASan writes (<log>.<pid>),
        and from each program's output what UBSan prints there (it has no log file of its own)."""
        try:
            names = sorted(os.listdir(self.artifacts))
        except FileNotFoundError:
            return []
        reports = []
        for n in names:
            if not (n.startswith(SANITIZER_LOG + ".") or n.endswith(".log")):
                continue
            with open(os.path.join(self.artifacts, n), "rb") as f:
                text = f.read().decode("utf-8", "replace")
            if n.endswith(".log"):
                found = SANITIZER_IN_OUTPUT.search(text)
                if not found:
                    continue
                text = "\n".join(text[found.start():].splitlines()[:80])
            reports.append((n, text))
        return reports

    def watcher_events(self):
        if not self._watcher_log or not os.path.exists(self._watcher_log):
            return []
        with open(self._watcher_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def registered_items(self):
        """Tray items the watcher holds now: [(bus name, object path)]."""
        live = {}
        for e in self.watcher_events():
            if e["event"] == "registered":
                live[e["item"]] = (e["service"], e["path"])
            elif e["event"] == "unregistered":
                live.pop(e["item"], None)
        return list(live.values())

    def x11(self):
        if self._x11 is None:
            from .x11 import X11
            self._x11 = X11(self.display)
        return self._x11

    def screenshot(self, name, window=None):
        """PNG of the screen (or one window id) into this test's artefacts."""
        path = self.artifact(f"{safe_name(name)}.png")
        self.x11().screenshot(path, window)
        return path
