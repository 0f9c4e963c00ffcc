#pragma once
// The one web context of all windows: page storage, the app:// scheme and the registered
// schemes, and the WebDriver automation.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_handle.h"
#include "shell/builder.h"
#include "shell/bulk_replies.h"
#include "shell/context.h"

namespace shell::gtk {

class WebContext {
 public:
  WebContext(AppHandle& app, const AppContext& ctx, BulkReplies& bulk) : app_(app), ctx_(ctx), bulk_(bulk) {}

  // Makes the context, keeping page storage in folders of our own.
  void create();
  // app:// serves the embedded pages; each of the others goes to its handler.
  void register_schemes(std::vector<std::pair<std::string, ProtocolHandler>>& protocols);
  // Lets a WebDriver session drive the program; its browsing context is the main window's view.
  void allow_automation(std::function<WebKitWebView*()> main_view);

  WebKitWebContext* get() const { return web_ctx_; }

 private:
  void serve_app_scheme(WebKitURISchemeRequest* request);
  void serve_bulk_reply(WebKitURISchemeRequest* request, const std::string& id);

  AppHandle& app_;
  const AppContext& ctx_;
  BulkReplies& bulk_;
  WebKitWebContext* web_ctx_ = nullptr;
};

}  // namespace shell::gtk
