"""A minimal StatusNotifierWatcher for the test session bus.

Run with Debian's python3 (needs gi). Owns org.kde.StatusNotifierWatcher so
indicators register over D-Bus instead of falling back to an X11 tray icon,
and appends one JSON line per event to the file named by argv[1].
"""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

record_path = sys.argv[1]
items = {}  # "<bus name><object path>" -> bus name owning it
loop = GLib.MainLoop()
conn = None


def record(**event):
    with open(record_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(event) + "\n")


def emit(signal, *args):
    body = GLib.Variant("(s)", args) if args else None
    conn.emit_signal(None, PATH, NAME, signal, body)


def on_call(connection, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        arg = params.unpack()[0]
        # Ayatana passes its object path; others pass a bus name.
        if arg.startswith("/"):
            service, obj = sender, arg
        else:
            service, obj = arg, "/StatusNotifierItem"
        key = service + obj
        items[key] = service
        record(event="registered", sender=sender, service=service, path=obj, item=key)
        invocation.return_value(None)
        emit("StatusNotifierItemRegistered", key)
    elif method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_get(connection, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", sorted(items))
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def on_owner_changed(connection, sender, path, iface, signal, params):
    name, _old, new = params.unpack()
    if new:
        return
    for key, service in list(items.items()):
        if service == name:
            del items[key]
            record(event="unregistered", service=name, item=key)
            emit("StatusNotifierItemUnregistered", key)


def on_bus(connection, _name):
    global conn
    conn = connection
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    connection.register_object(PATH, node.interfaces[0], on_call, on_get, None)
    connection.signal_subscribe(
        "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, on_owner_changed)


def on_acquired(_connection, _name):
    record(event="ready")


def on_lost(_connection, _name):
    record(event="lost")
    loop.quit()


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_acquired, on_lost)
loop.run()
