#pragma once
// One window: a GTK toplevel holding one web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/context.h"

namespace shell::gtk {

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}
  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_decorations(bool on) override;
  Status navigate(const std::string& url) override;
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }

  void eval(const std::string& script);
  void destroyed() {
    window_ = nullptr;
    view_ = nullptr;
  }
  GtkWidget* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
};

// What a new window is made of.
struct WindowParts {
  WebKitWebContext* web_context = nullptr;
  bool automation = false;
  std::string bridge_script;              // at document start
  std::vector<std::string> page_scripts;  // after the document is parsed
  std::optional<Icon> icon;
};

// What the window's signals turn into.
struct WindowSignals {
  std::function<void(WebKitWebView*, JSCValue*, WebKitScriptMessageReply*)> script_message;
  std::function<void()> document_committed;
  std::function<bool()> close_requested;  // true keeps the window open
  std::function<void()> destroyed;
  std::function<void()> page_closed;  // window.close() from the page
  std::function<void()> web_process_ended;  // the page's web process crashed or was killed
  std::function<void()> repair_requested;   // the crash page's repair link
};

// The address the crash page's repair link goes to; never loaded, only caught.
inline constexpr const char* kRepairUri = "app://localhost/__vantaro_repair__";

// Shown instead of a page whose web process ended again and again.
void show_crash_page(GtkWindowImpl& window);

// A hidden window that has loaded nothing yet.
std::shared_ptr<GtkWindowImpl> create_window(const WindowSettings& ws, const WindowParts& parts, WindowSignals signals);

// Starts loading the page and shows the window when it should be visible.
void open_window(GtkWindowImpl& window, const std::string& url, bool visible);

}  // namespace shell::gtk
