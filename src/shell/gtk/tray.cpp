#include "shell/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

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

Status Trays::build(TrayOptions options) {
  // The indicator takes its image from a file: keep it in the data folder, and in the private
  // temporary folder only when there is no data folder at all.
  auto data = app_.app_data_dir();
  auto dir = data ? Result<std::filesystem::path>(*data / "tray") : platform::private_temp_dir("vantaro");
  if (dir) {
    if (auto st = support::create_dirs(*dir); !st) dir = support::fail(fmt::format("create {}: {}", dir->string(), st.error()));
  }
  if (!dir) return support::fail("tray icon folder: " + dir.error());
  const std::string icon_name = "vantaro-tray";
  GPtr<GdkPixbuf> pb(gdk_pixbuf_new_from_data(options.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon.width),
                                              static_cast<int>(options.icon.height), static_cast<int>(options.icon.width * 4), nullptr,
                                              nullptr));
  gchar* png_data = nullptr;
  gsize png_size = 0;
  GError* err = nullptr;
  gboolean encoded = gdk_pixbuf_save_to_buffer(pb.get(), &png_data, &png_size, "png", &err, nullptr);
  GCharPtr png(png_data);
  pb.reset();
  if (!encoded) {
    std::string msg = err ? err->message : "cannot encode the tray icon";
    g_clear_error(&err);
    return support::fail(msg);
  }
  auto written = support::write_file_atomic_if_changed(*dir / (icon_name + ".png"), std::string_view(png.get(), png_size));
  png.reset();
  if (!written) return support::fail("write the tray icon: " + written.error());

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

  entry->indicator = app_indicator_new(entry->options.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!entry->indicator) return support::fail("cannot create the tray icon");
  app_indicator_set_icon_theme_path(entry->indicator, dir->c_str());
  app_indicator_set_icon_full(entry->indicator, icon_name.c_str(), entry->options.tooltip.c_str());
  // Tray hosts show the title as the icon's tooltip; the protocol has no other tooltip.
  app_indicator_set_title(entry->indicator, entry->options.tooltip.c_str());
  app_indicator_set_menu(entry->indicator, GTK_MENU(entry->menu));
  app_indicator_set_status(entry->indicator, APP_INDICATOR_STATUS_ACTIVE);
  entries_.push_back(std::move(entry));
  return {};
}

}  // namespace shell::gtk
