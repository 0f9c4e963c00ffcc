"""Body of the stand-in automation browser window (see x11.AutomationWindowStandin).

argv: title, record file. Writes "ready <window id>" once mapped, then one
line per close request, and exits on the first.
"""

import os
import sys

from Xlib import X, Xatom
from Xlib import display as xdisplay

title, record = sys.argv[1], sys.argv[2]
d = xdisplay.Display()
root = d.screen().root
win = root.create_window(40, 40, 320, 200, 0, d.screen().root_depth,
                         background_pixel=d.screen().white_pixel,
                         event_mask=X.StructureNotifyMask | X.ExposureMask)
utf8 = d.intern_atom("UTF8_STRING")
win.change_property(d.intern_atom("_NET_WM_NAME"), utf8, 8, title.encode())
win.set_wm_name(title.encode("ascii", "replace"))
win.set_wm_class("chromium", "Chromium")
win.change_property(d.intern_atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [os.getpid()])
delete = d.intern_atom("WM_DELETE_WINDOW")
net_close = d.intern_atom("_NET_CLOSE_WINDOW")
win.set_wm_protocols([delete])
# Without a window manager nobody forwards _NET_CLOSE_WINDOW: listen on the root too.
root.change_attributes(event_mask=X.SubstructureNotifyMask)
win.map()
d.sync()


def note(line):
    with open(record, "a", encoding="utf-8") as f:
        f.write(line + "\n")


note(f"ready 0x{win.id:x}")
while True:
    ev = d.next_event()
    if ev.type != X.ClientMessage or ev.window.id != win.id:
        continue
    if ev.client_type == net_close:
        note("_NET_CLOSE_WINDOW")
        break
    if ev.client_type == d.intern_atom("WM_PROTOCOLS") and ev.data[1][0] == delete:
        note("WM_DELETE_WINDOW")
        break
win.destroy()
d.sync()
