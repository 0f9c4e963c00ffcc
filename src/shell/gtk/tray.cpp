#include "shell/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>

#include "platform/folders.h"
#include "shell/gtk/gobject.h"
#include "support/fs.h"

namespace shell::gtk {

struct Trays::Entry {
  TrayOptions options;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};

Trays::Trays(AppHandle& app) : app_(app) {}
Trays::~Trays() = default;

namespace {

constexpr const char* kIconName = "vantaro-tray";

// The icon as PNG bytes.
Result<std::string> encode_icon(const Icon& icon) {
  GPtr<GdkPixbuf> pb(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  gchar* png_data = nullptr;
  gsize png_size = 0;
  GError* err = nullptr;
  gboolean encoded = gdk_pixbuf_save_to_buffer(pb.get(), &png_data, &png_size, "png", &err, nullptr);
  GCharPtr png(png_data);
  if (!encoded) {
    std::string msg = err ? err->message : "cannot encode the tray icon";
    g_clear_error(&err);
    return support::fail(msg);
  }
  return std::string(png.get(), png_size);
}

// Writes the icon as <folder>/vantaro-tray.png and gives the folder. The folder is private to
// the user and outside the data folder, so that a data folder that cannot be made or written
// (a full disk, its parent a file) does not stop start-up; a private place that is full or
// unusable (the runtime folder, say) gives way to the next one.
Result<std::filesystem::path> write_icon_file(const Icon& icon) {
  auto png = encode_icon(icon);
  if (!png) return support::fail(png.error());
  std::filesystem::path dir;
  auto temp = platform::private_temp_dir_where("vantaro", [&](const std::filesystem::path& base) -> Status {
    dir = base / "tray";
    if (auto st = support::create_private_dir(dir); !st) return support::fail("tray icon folder: " + st.error());
    if (auto st = support::write_file_atomic_if_changed(dir / (std::string(kIconName) + ".png"), *png); !st)
      return support::fail("write the tray icon: " + st.error());
    return {};
  });
  if (!temp) return support::fail(temp.error());
  return dir;
}

}  // namespace

// The indicator reaches its host over the session bus, which it asks for without waiting;
// a connection already made here is what it gets at once, and a bus that cannot be reached
// is said so instead of a bare GLib warning.
static void connect_session_bus() {
  static GDBusConnection* bus = nullptr;  // kept for the program's life
  if (bus) return;
  GError* err = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "the tray icon cannot be shown: no session bus: %s\n", err ? err->message : "unknown error");
    g_clear_error(&err);
  }
}

Status Trays::build(TrayOptions options) {
  connect_session_bus();
  // The indicator takes its image from a file the tray host reads.
  auto icon_dir = write_icon_file(options.icon);
  if (!icon_dir) return support::fail(icon_dir.error());

  auto entry = std::make_unique<Entry>();
  entry->options = std::move(options);
  entry->menu = gtk_menu_new();
  for (const auto& item : entry->options.menu) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    connect<void(GtkMenuItem*)>(mi, "activate", [this, e = entry.get(), id = item.id](GtkMenuItem*) {
      if (e->options.on_menu_event) e->options.on_menu_event(app_, id);
    });
    gtk_menu_shell_append(GTK_MENU_SHELL(entry->menu), mi);
  }
  gtk_widget_show_all(entry->menu);

  entry->indicator = app_indicator_new(entry->options.id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!entry->indicator) return support::fail("cannot create the tray icon");
  app_indicator_set_icon_theme_path(entry->indicator, icon_dir->c_str());
  app_indicator_set_icon_full(entry->indicator, kIconName, entry->options.tooltip.c_str());
  // Tray hosts show the title as the icon's tooltip; the protocol has no other tooltip.
  app_indicator_set_title(entry->indicator, entry->options.tooltip.c_str());
  app_indicator_set_menu(entry->indicator, GTK_MENU(entry->menu));
  app_indicator_set_status(entry->indicator, APP_INDICATOR_STATUS_ACTIVE);
  entries_.push_back(std::move(entry));
  return {};
}

}  // namespace shell::gtk
