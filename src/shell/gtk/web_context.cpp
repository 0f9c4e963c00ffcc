/*
 * Sets up the WebKit context for the shell's windows: website data, the preferred language, the
 * app scheme and each custom protocol, and automation sessions. Every scheme request passes
 * through register_scheme's guarded trampoline. The app scheme serves a bulk reply when its path
 * names one, and otherwise an asset or a 404. A custom protocol answers later through a responder
 * that posts the finish to the main thread. Every response ends in finish_with_bytes.
 */
#include "shell/gtk/web_context.h"

#include <filesystem>

#include "shell/gtk/gobject.h"
#include "shell/gtk/main_thread.h"

namespace shell::gtk {
namespace {

// Answers with a stream over `bytes` (taken over): WebKit reads it in chunks, a slice at a time.
void finish_with_bytes(WebKitURISchemeRequest* request, int status, const std::vector<std::pair<std::string, std::string>>& header_list,
                       GBytes* bytes) {
  // The size is read before the unref below. The stream holds its own reference, so the bytes live
  // until WebKit has read them.
  auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : header_list) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Names are matched without regard to case, so either Content-Type or content-type also sets
    // the response's content type.
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_request(WebKitURISchemeRequest* request, const ProtocolResponse& r) {
  // g_bytes_new copies the body, because r is only borrowed.
  finish_with_bytes(request, r.status, r.headers, g_bytes_new(r.body.data(), r.body.size()));
}

using SchemeHandler = std::function<void(WebKitURISchemeRequest*)>;

// The context owns the handler until it goes.
void register_scheme(WebKitWebContext* web_ctx, const std::string& scheme, SchemeHandler handler) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_ctx);
  // Registering the scheme as secure and CORS-enabled means its pages count as a secure origin and
  // cross-origin requests to it are allowed.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      web_ctx, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        // call_guarded keeps a handler's exception from unwinding through WebKit's C frames; the
        // exception is only reported.
        call_guarded("a scheme handler", *static_cast<SchemeHandler*>(data), request);
      },
      new SchemeHandler(std::move(handler)), [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
}

}  // namespace

void WebContext::create() {
  // Page storage must persist across starts; keep WebKit's files in folders of our own.
  std::string data_dir, cache_dir;
  // Without an app data folder the data manager is ephemeral, so nothing a page stores survives
  // the run. The cache goes under the user cache folder, keyed by identifier.
  if (auto d = app_.app_data_dir()) data_dir = (*d / "webview").string();
  if (const char* c = g_get_user_cache_dir()) cache_dir = (std::filesystem::path(c) / ctx_.config.identifier / "webview").string();
  GPtr<WebKitWebsiteDataManager> data_manager(data_dir.empty()
                                                  ? webkit_website_data_manager_new_ephemeral()
                                                  : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                                    "base-cache-directory", cache_dir.c_str(), nullptr));
  web_ctx_ = webkit_web_context_new_with_website_data_manager(data_manager.get());
  // The page is in Chinese; its date and time fields take their format from the context's language.
  const gchar* const languages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(web_ctx_, languages);
}

void WebContext::register_schemes(std::vector<std::pair<std::string, ProtocolHandler>>& protocols) {
  register_scheme(web_ctx_, "app", [this](WebKitURISchemeRequest* request) { serve_app_scheme(request); });
  for (auto& [scheme, handler] : protocols) {
    // h points into the caller's vector, so that vector must stay alive and unresized for as long
    // as the context can send requests.
    register_scheme(web_ctx_, scheme, [this, h = &handler](WebKitURISchemeRequest* request) {
      ProtocolRequest req;
      // A missing method counts as GET, and a missing path as empty.
      req.method = webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET";
      req.uri = webkit_uri_scheme_request_get_uri(request);
      req.path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
      // The request is held until the responder's task finishes it on the main thread and drops
      // the reference, so the handler may answer from any thread and at any later time.
      g_object_ref(request);
      ProtocolResponder responder([request](ProtocolResponse r) {
        post_to_main([request, r = std::move(r)] {
          finish_request(request, r);
          g_object_unref(request);
        });
      });
      (*h)(app_, req, responder);
    });
  }
}

void WebContext::serve_app_scheme(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A path that names a bulk reply goes to the store before any asset lookup.
  if (auto id = bulk_path_id(path ? path : "")) return serve_bulk_reply(request, *id);
  ProtocolResponse r;
  // With no asset source, or no match for the path, the answer is a 404 with an empty body.
  if (auto asset = ctx_.assets ? ctx_.assets->resolve_asset(path ? path : "") : std::nullopt) {
    r.headers.emplace_back("Content-Type", asset->mime);
    if (asset->csp) r.headers.emplace_back("Content-Security-Policy", *asset->csp);
    r.body = std::move(asset->bytes);
  } else {
    r.status = 404;
  }
  finish_request(request, r);
}

// The reserved path: a large reply's bytes, once, streamed from the store without a copy.
void WebContext::serve_bulk_reply(WebKitURISchemeRequest* request, const std::string& id) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // The store picks the status from the method and the id. Its bytes move into GBytes without a
  // copy.
  BulkAnswer a = bulk_.answer(method ? method : "GET", id);
  finish_with_bytes(request, a.status,
                    {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}},
                    owned_bytes(std::move(a.bytes)));
}

void WebContext::allow_automation(std::function<WebKitWebView*()> main_view) {
  // Automation is allowed before any session starts. Each session gets the app's name and version,
  // and a request for a new web view is answered with main_view's current view.
  webkit_web_context_set_automation_allowed(web_ctx_, TRUE);
  connect<void(WebKitWebContext*, WebKitAutomationSession*)>(
      web_ctx_, "automation-started", [this, main_view = std::move(main_view)](WebKitWebContext*, WebKitAutomationSession* session) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, ctx_.config.main_binary_name.c_str());
        webkit_application_info_set_version(info, static_cast<guint64>(ctx_.package.version.major),
                                            static_cast<guint64>(ctx_.package.version.minor),
                                            static_cast<guint64>(ctx_.package.version.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        connect<WebKitWebView*(WebKitAutomationSession*)>(session, "create-web-view",
                                                          [main_view](WebKitAutomationSession*) { return main_view(); });
      });
}

}  // namespace shell::gtk
