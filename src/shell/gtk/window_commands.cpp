// The window group on a GTK toplevel: the four actions the page may take and the queries.
#include <fmt/format.h>

#include <cmath>
#include <functional>

#include "shell/gtk/gobject.h"
#include "shell/gtk/plugins.h"

namespace shell::gtk {
namespace {

using WindowFn = std::function<Result<json>(GtkWindow*, const Invoke&)>;

// Positions and sizes go to the page as {x,y} and {width,height} objects.
json xy(double x, double y) { return json{{"x", x}, {"y", y}}; }
json wh(double w, double h) { return json{{"width", w}, {"height", h}}; }

// Every geometry answer below multiplies GTK's logical units by this integer factor, so an
// 800-wide window at scale 2 reports 1600.
double scale_of(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // A window that is not yet realised has no GdkWindow and reports an empty state, so the
  // is_minimized, is_fullscreen and is_always_on_top queries answer false.
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// The window with its frame, in physical pixels; an unrealised window reports what GTK will ask for.
GdkRectangle frame_extents(GtkWindow* w) {
  GdkRectangle r{};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
    // The frame extents include the window manager's decorations.
    gdk_window_get_frame_extents(gdk, &r);
  } else {
    // The fallback values come from GTK's own bookkeeping and do not include any frame.
    gtk_window_get_position(w, &r.x, &r.y);
    gtk_window_get_size(w, &r.width, &r.height);
  }
  return r;
}

json frame_position(GtkWindow* w) {
  GdkRectangle r = frame_extents(w);
  return xy(r.x * scale_of(w), r.y * scale_of(w));
}

json frame_size(GtkWindow* w) {
  GdkRectangle r = frame_extents(w);
  return wh(r.width * scale_of(w), r.height * scale_of(w));
}

json monitor_json(GdkMonitor* m) {
  // A missing monitor becomes JSON null instead of an object.
  if (!m) return nullptr;
  // The monitor's own scale factor is used, not the window's, so each monitor reports its geometry
  // and work area in its own physical pixels.
  double s = gdk_monitor_get_scale_factor(m);
  GdkRectangle g, work;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &work);
  const char* model = gdk_monitor_get_model(m);
  // The model string may be null, and then the name is null.
  return json{{"name", model ? json(model) : json(nullptr)},
              {"position", xy(g.x * s, g.y * s)},
              {"size", wh(g.width * s, g.height * s)},
              {"workArea", json{{"position", xy(work.x * s, work.y * s)}, {"size", wh(work.width * s, work.height * s)}}},
              {"scaleFactor", s}};
}

void toggle_maximize(GtkWindow* w) {
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  else gtk_window_maximize(w);
}

Result<json> start_dragging(GtkWindow* w) {
  // A move drag needs a visible window; a hidden one is rejected before the pointer is looked up.
  if (!gtk_widget_get_visible(GTK_WIDGET(w))) return support::fail("the window is not shown");
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return support::fail("no pointer to drag with");
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The drag starts at the pointer's current screen position, with button 1 and the current time,
  // and the window manager carries it on; the command answers null at once.
  gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
  return json(nullptr);
}

std::string theme_of(GtkWindow* w) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // g_object_get returns a newly allocated theme name, which GCharPtr frees.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  GCharPtr owned(name);
  std::string theme = name ? name : "";
  for (char& c : theme) c = g_ascii_tolower(c);
  // Either flag makes the answer dark. A theme named "Adwaita-Dark" is lowered to "adwaita-dark",
  // contains "dark" and gives "dark", and a null name gives an empty string and "light" unless
  // prefer-dark is set.
  return prefer_dark || theme.find("dark") != std::string::npos ? "dark" : "light";
}

}  // namespace

void register_window_commands(CallRouter& router, PluginHost& host) {
  // The command acts on the window named by `label`, else on the calling window.
  auto add = [&router, &host](const char* command, WindowFn fn) {
    // Each command is registered as "plugin:window|<command>"; the handler holds host by
    // reference, so host must outlive the router's commands.
    router.add_plugin_command(fmt::format("plugin:window|{}", command), [&host, command, fn = std::move(fn)](Invoke& call) {
      auto named = Args(call, command).optional_string("label");
      // A label of the wrong type is rejected with the argument error; a missing one falls back to
      // the caller's window.
      if (!named) return call.responder.reject_message(named.error());
      std::string label = named->value_or(call.window_label);
      GtkWindow* w = host.gtk_window(label);
      // host.gtk_window returns null for an unknown label, and the call is rejected with that
      // label in the message.
      if (!w) return call.responder.reject_message(fmt::format("window `{}` not found", label));
      auto r = fn(w, call);
      if (r) call.responder.resolve(*r);
      else call.responder.reject_message(r.error());
    });
  };
  // Wraps a command that has nothing to report: it runs fn and resolves null.
  auto action = [&add](const char* command, void (*fn)(GtkWindow*)) {
    add(command, [fn](GtkWindow* w, const Invoke&) -> Result<json> {
      fn(w);
      return json(nullptr);
    });
  };
  // Wraps a read-only command whose function always produces a value, never a failure.
  auto query = [&add](const char* command, json (*fn)(GtkWindow*)) {
    add(command, [fn](GtkWindow* w, const Invoke&) -> Result<json> { return fn(w); });
  };

  // A close request as the system would send it: the window-event listeners decide.
  action("close", [](GtkWindow* w) { gtk_window_close(w); });
  // Iconify is a request to the window manager; the command resolves before the window is actually
  // minimized.
  action("minimize", [](GtkWindow* w) { gtk_window_iconify(w); });
  action("toggle_maximize", toggle_maximize);
  // What a double click on a drag region asks: only a resizable window changes.
  action("internal_toggle_maximize", [](GtkWindow* w) {
    if (gtk_window_get_resizable(w)) toggle_maximize(w);
  });
  add("start_dragging", [](GtkWindow* w, const Invoke&) { return start_dragging(w); });

  // gtk_window_is_maximized reflects GTK's tracked state, while the following state queries read
  // the GdkWindow state flags.
  query("is_maximized", [](GtkWindow* w) { return json(static_cast<bool>(gtk_window_is_maximized(w))); });
  query("is_minimized", [](GtkWindow* w) { return json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); });
  query("is_fullscreen", [](GtkWindow* w) { return json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
  query("is_always_on_top", [](GtkWindow* w) { return json((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0); });
  query("is_focused", [](GtkWindow* w) { return json(static_cast<bool>(gtk_window_is_active(w))); });
  query("is_decorated", [](GtkWindow* w) { return json(static_cast<bool>(gtk_window_get_decorated(w))); });
  query("is_resizable", [](GtkWindow* w) { return json(static_cast<bool>(gtk_window_get_resizable(w))); });
  // GTK maximizes only resizable windows and can always minimize.
  query("is_maximizable", [](GtkWindow* w) { return json(static_cast<bool>(gtk_window_get_resizable(w))); });
  // Minimizing is never refused by these commands, so the answer is constant.
  query("is_minimizable", [](GtkWindow*) { return json(true); });
  query("is_closable", [](GtkWindow* w) { return json(static_cast<bool>(gtk_window_get_deletable(w))); });
  query("is_enabled", [](GtkWindow* w) { return json(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(w)))); });
  query("is_visible", [](GtkWindow* w) { return json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)))); });
  query("title", [](GtkWindow* w) {
    const char* t = gtk_window_get_title(w);
    return json(t ? t : "");
  });
  query("theme", [](GtkWindow* w) { return json(theme_of(w)); });
  query("scale_factor", [](GtkWindow* w) { return json(scale_of(w)); });
  query("outer_position", frame_position);
  query("outer_size", frame_size);
  // gdk_window_get_origin gives the client area's top-left corner in screen coordinates; an
  // unrealised window answers with its frame position instead.
  query("inner_position", [](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (!gdk) return frame_position(w);
    gint x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    return xy(x * scale_of(w), y * scale_of(w));
  });
  query("inner_size", [](GtkWindow* w) {
    gint width = 0, height = 0;
    // gtk_window_get_size excludes the decorations, unlike outer_size.
    gtk_window_get_size(w, &width, &height);
    return wh(width * scale_of(w), height * scale_of(w));
  });
  query("cursor_position", [](GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    // Without a pointer device the coordinates stay 0, and the answer is {0,0}.
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return xy(x * scale_of(w), y * scale_of(w));
  });
  query("current_monitor", [](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // An unrealised window has no monitor to look up and answers null.
    return gdk ? monitor_json(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w)), gdk)) : json(nullptr);
  });
  query("primary_monitor", [](GtkWindow* w) { return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w)))); });
  query("available_monitors", [](GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    json list = json::array();
    // Monitors are listed in the display's index order; one that cannot be read shows as null in
    // its slot.
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  });
  add("monitor_from_point", [](GtkWindow* w, const Invoke& call) -> Result<json> {
    Args args(call, "monitor_from_point");
    auto x = args.required("x", Args::read_number);
    if (!x) return support::fail(x.error());
    auto y = args.required("y", Args::read_number);
    if (!y) return support::fail(y.error());
    double s = scale_of(w);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    // Physical coordinates are turned back into logical ones with the calling window's scale. For
    // x=1601 at scale 2, floor(800.5) gives 800. GDK answers with a nearby monitor when the point
    // lies on none.
    return monitor_json(gdk_display_get_monitor_at_point(display, static_cast<int>(std::floor(*x / s)),
                                                         static_cast<int>(std::floor(*y / s))));
  });
  // Registered directly, not through add, so no label is read and no window lookup can fail.
  router.add_plugin_command("plugin:window|get_all_windows", [&host](Invoke& call) { call.responder.resolve(json(host.window_labels())); });
  // Activities and scenes are window kinds of phone systems; a desktop window has neither.
  for (const char* command : {"activity_name", "scene_identifier"})
    add(command, [command](GtkWindow*, const Invoke&) -> Result<json> {
      // Always rejects, naming the full command.
      return support::fail(fmt::format("plugin:window|{} is not available on a desktop window", command));
    });
}

}  // namespace shell::gtk
