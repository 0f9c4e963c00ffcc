"""The program's tray indicator over D-Bus: StatusNotifierItem properties and
its com.canonical.dbusmenu menu (python3-dbus, no main loop needed)."""

from dataclasses import dataclass

import dbus

from .procs import wait_until

ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
ITEM_PREFIX = "/org/ayatana/NotificationItem"
CALL_TIMEOUT = 10  # seconds, for every call


@dataclass
class MenuItem:
    id: int
    label: str
    enabled: bool
    visible: bool
    type: str
    children: list

    @property
    def plain_label(self):
        # GTK mnemonics: "_Quit" is shown as "Quit", "__" as "_".
        return self.label.replace("__", "\0").replace("_", "").replace("\0", "_")


def item_path(indicator_id):
    # Ayatana turns characters D-Bus paths do not allow into "_".
    return f"{ITEM_PREFIX}/" + "".join(c if c.isalnum() else "_" for c in indicator_id)


class Tray:
    def __init__(self, desktop):
        self.desktop = desktop
        self.bus = dbus.bus.BusConnection(desktop.bus_address)

    def close(self):
        self.bus.close()

    def _call(self, name, path, iface, method, *args, signature=None, timeout=CALL_TIMEOUT):
        obj = self.bus.get_object(name, path, introspect=False)
        kwargs = {"signature": signature} if signature else {}
        return obj.get_dbus_method(method, iface)(*args, timeout=timeout, **kwargs)

    def _has_item(self, name, path):
        try:
            self._call(name, path, PROPS_IFACE, "Get", ITEM_IFACE, "Id", timeout=2)
            return True
        except dbus.DBusException:
            return False

    def find(self, indicator_id="main"):
        """(bus name, object path) of the indicator, or None.

        The watcher's registrations come first; without a watcher every
        connection on the bus is asked for the path.
        """
        path = item_path(indicator_id)
        for name, p in self.desktop.registered_items():
            if p == path:
                return name, p
        me = self.bus.get_unique_name()  # asking ourselves would block: we run no main loop
        for name in self.bus.list_names():
            if name.startswith(":") and name != me and self._has_item(name, path):
                return str(name), path
        return None

    def wait(self, indicator_id="main", timeout=30):
        found = wait_until(lambda: self.find(indicator_id), timeout=timeout,
                           message=f"tray indicator {indicator_id!r} on the bus")
        return Indicator(self, *found)


class Indicator:
    def __init__(self, tray, name, path):
        self.tray = tray
        self.name = name
        self.path = path

    def prop(self, prop):
        return _plain(self.tray._call(self.name, self.path, PROPS_IFACE, "Get", ITEM_IFACE, prop))

    def props(self):
        return _plain(self.tray._call(self.name, self.path, PROPS_IFACE, "GetAll", ITEM_IFACE))

    title = property(lambda self: self.prop("Title"))
    icon_name = property(lambda self: self.prop("IconName"))
    status = property(lambda self: self.prop("Status"))
    menu_path = property(lambda self: self.prop("Menu"))

    @property
    def tooltip(self):
        """(icon name, pixmaps, title, text), or None: Ayatana exports no ToolTip."""
        return self.props().get("ToolTip")

    def layout(self):
        """The whole menu tree: (revision, root MenuItem)."""
        revision, root = self.tray._call(self.name, self.menu_path, MENU_IFACE, "GetLayout",
                                         0, -1, dbus.Array([], signature="s"), signature="iias")
        return int(revision), _menu_item(root)

    def items(self):
        """Every item below the root, depth first."""
        out = []

        def walk(item):
            for child in item.children:
                out.append(child)
                walk(child)

        walk(self.layout()[1])
        return out

    def item(self, label):
        """The item whose label (with or without mnemonic underscores) is label."""
        for it in self.items():
            if label in (it.label, it.plain_label):
                return it
        raise LookupError(f"no menu item {label!r}; have {[i.label for i in self.items()]}")

    def click(self, label, require_enabled=True):
        """Sends "clicked" for the item; dbusmenu runs even insensitive items, so refuse those."""
        it = self.item(label)
        if require_enabled and not (it.enabled and it.visible):
            raise RuntimeError(f"menu item {label!r} is not clickable: {it}")
        try:
            self.tray._call(self.name, self.menu_path, MENU_IFACE, "Event",
                            dbus.Int32(it.id), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                            signature="isvu")
        except dbus.exceptions.DBusException as e:
            # A quit entry may end the program before its reply leaves: the click was delivered.
            if e.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
                raise
        return it


def _menu_item(raw):
    item_id, props, children = raw
    props = _plain(props)
    return MenuItem(
        id=int(item_id),
        label=props.get("label", ""),
        enabled=bool(props.get("enabled", True)),
        visible=bool(props.get("visible", True)),
        type=props.get("type", "standard"),
        children=[_menu_item(c) for c in children],
    )


def _plain(value):
    """dbus-python values as plain Python ones."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dbus.Dictionary):
        return {_plain(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [_plain(v) for v in value]
    return value
