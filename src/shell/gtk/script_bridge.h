#pragma once
// The page's end of the bridge: a script message in, the command's reply back to the page.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/bulk_replies.h"
#include "shell/router.h"

namespace shell::gtk {

class ScriptBridge {
 public:
  ScriptBridge(CallRouter& router, std::string frame_key, BulkReplies& bulk)
      : router_(&router), frame_key_(std::move(frame_key)), bulk_(&bulk) {}

  // One message from the page of the window with this label; the reply always comes, maybe later.
  void on_message(WebKitWebView* view, const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);
  // The window's page was replaced (a navigation, a reload, a crash of the web process): its
  // later calls come from a document of their own.
  void document_committed(const std::string& label) { documents_.committed(label); }

 private:
  CallRouter* router_;
  // Marks the calls of a top-level frame; frames inside a page never see it.
  const std::string frame_key_;
  // Large replies wait here for the page's fetch; outlives every reply.
  BulkReplies* bulk_;
  // Which page of each window calls; calls of a page it has replaced are refused.
  WindowDocuments documents_;
};

}  // namespace shell::gtk
