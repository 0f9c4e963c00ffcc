"""Top-level windows, close requests and screenshots over X11 (python3-xlib)."""

import os
import shutil
import struct
import zlib
from dataclasses import dataclass

from Xlib import X, Xatom, error as xerror
from Xlib import display as xdisplay
from Xlib.protocol import event as xevent

from . import procs
from .procs import wait_until

AUTOMATION_TITLE = "Vantaro 自动化窗口"


@dataclass
class Window:
    id: int
    name: str
    pid: int
    viewable: bool
    wm_class: tuple

    def __str__(self):
        state = "viewable" if self.viewable else "hidden"
        return f"0x{self.id:x} pid={self.pid} {state} {self.name!r}"


class X11:
    def __init__(self, display_name):
        self.d = xdisplay.Display(display_name)
        self.root = self.d.screen().root

    def close(self):
        self.d.close()

    def atom(self, name):
        return self.d.intern_atom(name)

    def _prop(self, win, name, kind=X.AnyPropertyType):
        try:
            p = win.get_full_property(self.atom(name), kind)
        except xerror.XError:
            return None
        return p.value if p is not None else None

    def wm_running(self):
        check = self._prop(self.root, "_NET_SUPPORTING_WM_CHECK")
        return bool(check is not None and len(check))

    def client_list(self):
        """Window ids the window manager manages (mapped clients), or None without one."""
        ids = self._prop(self.root, "_NET_CLIENT_LIST")
        return list(ids) if ids is not None else None

    def window(self, wid):
        win = self.d.create_resource_object("window", wid)
        name = self._prop(win, "_NET_WM_NAME", self.atom("UTF8_STRING"))
        if name is not None:
            name = bytes(name).decode("utf-8", "replace")
        else:
            raw = self._prop(win, "WM_NAME")
            name = (raw.decode("latin-1") if isinstance(raw, bytes) else raw) or ""
        pid = self._prop(win, "_NET_WM_PID", Xatom.CARDINAL)
        try:
            viewable = win.get_attributes().map_state == X.IsViewable
            wm_class = win.get_wm_class() or ()
        except xerror.XError:
            viewable, wm_class = False, ()
        return Window(wid, name, int(pid[0]) if pid is not None and len(pid) else 0,
                      viewable, tuple(wm_class))

    def _is_client(self, win):
        for name in ("WM_STATE", "_NET_WM_PID", "_NET_WM_NAME", "WM_NAME"):
            if self._prop(win, name) is not None:
                return True
        return False

    def windows(self):
        """Every top-level client window, mapped or not.

        Walks the tree rather than _NET_CLIENT_LIST because hidden windows
        leave the client list; frames of a window manager are looked through.
        """
        found = []

        def walk(win, depth):
            try:
                children = win.query_tree().children
            except xerror.XError:
                return
            for child in children:
                try:
                    attrs = child.get_attributes()
                except xerror.XError:
                    continue
                if attrs.override_redirect or attrs.win_class == X.InputOnly:
                    continue
                if self._is_client(child):
                    found.append(child.id)
                elif depth < 2:
                    walk(child, depth + 1)

        walk(self.root, 0)
        return [self.window(w) for w in found]

    def find(self, *, name=None, name_contains=None, pid=None, viewable=None):
        out = []
        for w in self.windows():
            if name is not None and w.name != name:
                continue
            if name_contains is not None and name_contains not in w.name:
                continue
            if pid is not None and w.pid != pid:
                continue
            if viewable is not None and w.viewable != viewable:
                continue
            out.append(w)
        return out

    def wait_window(self, timeout=30, **criteria):
        """First window matching find(**criteria), waiting up to timeout."""
        found = wait_until(lambda: self.find(**criteria), timeout=timeout,
                           message=f"window {criteria}")
        return found[0]

    def _resolve(self, target):
        if isinstance(target, Window):
            return target.id
        if isinstance(target, int):
            return target
        matches = self.find(name=target) or self.find(name_contains=target)
        if not matches:
            raise LookupError(f"no window named {target!r}; have: {[str(w) for w in self.windows()]}")
        return matches[0].id

    def request_close(self, target):
        """WM_DELETE_WINDOW to the client itself, as a window manager's close button sends."""
        wid = self._resolve(target)
        win = self.d.create_resource_object("window", wid)
        protocols = self._prop(win, "WM_PROTOCOLS", Xatom.ATOM)
        delete = self.atom("WM_DELETE_WINDOW")
        if protocols is None or delete not in protocols:
            raise RuntimeError(f"window 0x{wid:x} does not take WM_DELETE_WINDOW")
        msg = xevent.ClientMessage(window=win, client_type=self.atom("WM_PROTOCOLS"),
                                   data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        win.send_event(msg, event_mask=0)
        self.d.flush()
        return wid

    def request_net_close(self, target):
        """_NET_CLOSE_WINDOW through the root window, as a pager asks the window manager."""
        wid = self._resolve(target)
        win = self.d.create_resource_object("window", wid)
        msg = xevent.ClientMessage(window=win, client_type=self.atom("_NET_CLOSE_WINDOW"),
                                   data=(32, [X.CurrentTime, 2, 0, 0, 0]))
        self.root.send_event(msg, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.d.flush()
        return wid

    def screenshot(self, path, window=None):
        """Writes a PNG of the root window, or of one viewable window."""
        win = self.root if window is None else self.d.create_resource_object("window", self._resolve(window))
        geo = win.get_geometry()
        img = win.get_image(0, 0, geo.width, geo.height, X.ZPixmap, 0xFFFFFFFF)
        write_png(path, geo.width, geo.height, bgrx_to_rgb(img.data, geo.width * geo.height))
        return path


def bgrx_to_rgb(data, pixels):
    # 24-bit visuals come as 32 bits per pixel, blue first on little-endian servers.
    data = bytes(data)[: pixels * 4]
    rgb = bytearray(pixels * 3)
    rgb[0::3] = data[2::4]
    rgb[1::3] = data[1::4]
    rgb[2::3] = data[0::4]
    return bytes(rgb)


def write_png(path, width, height, rgb):
    stride = width * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


class AutomationWindowStandin:
    """An X11 window titled like an automation browser window, owned by a
    process whose comm and exe name say "chromium".

    events() lists the close requests it received ("WM_DELETE_WINDOW",
    "_NET_CLOSE_WINDOW"); it exits after the first one.
    """

    def __init__(self, desktop, title=None, exe_name="chromium"):
        bindir = desktop.path(f"standin-{exe_name}")
        os.makedirs(bindir, exist_ok=True)
        exe = os.path.join(bindir, exe_name)
        if not os.path.exists(exe):
            shutil.copy2(os.path.realpath(procs.SYSTEM_PYTHON), exe)
        self.title = title or f"{AUTOMATION_TITLE} - Chromium"
        self.record = os.path.join(bindir, f"events-{len(os.listdir(bindir))}.txt")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin_chromium.py")
        self.proc = desktop.spawn([exe, script, self.title, self.record], name=f"standin-{exe_name}")
        self.pid = self.proc.pid
        self.window_id = wait_until(self._ready, timeout=20, message="stand-in automation window",
                                    process=self.proc)
        self.window = desktop.x11().window(self.window_id)

    def _ready(self):
        for line in self._lines():
            if line.startswith("ready "):
                return int(line.split()[1], 16)
        return None

    def _lines(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def events(self):
        return [line for line in self._lines() if not line.startswith("ready ")]

    def wait_closed(self, timeout=30):
        """The close requests received, once the process has exited."""
        self.proc.wait(timeout)
        return self.events()
