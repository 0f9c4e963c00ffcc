#include "shell/gtk/script_bridge.h"

#include "shell/gtk/gobject.h"
#include "shell/gtk/main_thread.h"

namespace shell::gtk {

void ScriptBridge::on_message(WebKitWebView* view, const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) {
    GPtr<JSCValue> v(jsc_value_new_string(jsc_value_get_context(value), encode_reply(false, "\"malformed bridge message\"").c_str()));
    webkit_script_message_reply_return_value(reply, v.get());
    return;
  }
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  Responder responder([bulk = bulk_, js, reply](bool ok, std::string json_text) {
    // The reply is built where the answer is made (a worker for slow commands); the main
    // thread only turns the finished text into the page's value, which must happen there.
    // A large one waits in the store and the page fetches it, so the value made here stays small.
    GBytes* bytes = owned_bytes(bulk->hand_over(encode_reply(ok, std::move(json_text))));
    post_to_main([js, reply, bytes] {
      GPtr<JSCValue> v(jsc_value_new_string_from_bytes(js, bytes));
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, v.get());
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  // An exception must not leave the call unanswered: the page would wait for ever, and the
  // reply and context references taken above would never be given back.
  try {
    auto posted = parse_posted_call(GCharPtr(jsc_value_to_string(value)).get());
    if (!posted) return responder.reject_message(posted.error());
    auto document = documents_.admit(label, posted->document);
    // A replaced page is gone for the user: nothing it asks for now may act, least of all
    // record or continue a batch a second time.
    if (!document) return responder.reject_message(std::string(kReplacedPageCall));
    Invoke call;
    call.command = std::move(posted->command);
    call.payload = std::move(posted->payload);
    call.responder = responder;
    call.window_label = label;
    call.document = *document;
    call.main_frame = from_main_frame(*posted, frame_key_);
    const char* uri = webkit_web_view_get_uri(view);
    call.page_url = uri ? uri : "";
    router_->route(std::move(call));
  } catch (const std::exception& e) {
    responder.reject_message(std::string("bridge message failed: ") + e.what());
  }
}

}  // namespace shell::gtk
