/*
 * Implements the opener plugin's two commands and the scope test behind the first. url_in_scope
 * lowercases the scheme, then a deny match refuses the address before any allow match is looked
 * at. open_url reads the opener's global scope on each call, so it only opens what that scope
 * allows. reveal_item_in_dir passes the folder that holds an existing absolute path to the same
 * DesktopOpener, and both answer through open_and_answer once the handler has started.
 */
#include <fmt/format.h>

#include <cctype>
#include <filesystem>

#include "shell/plugins/plugins.h"

namespace shell::plugins {
namespace {

// Schemes are case-insensitive; the rest of the address is compared as written.
std::string lower_scheme(std::string_view url) {
  std::string out(url);
  for (char& c : out) {
    if (c == ':') break;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool any_matches(const std::vector<json>& values, const std::string& url) {
  // Values that are not objects with a string "url" are skipped rather than rejected, so a
  // malformed scope entry simply never matches.
  for (const json& v : values)
    if (v.is_object() && v.contains("url") && v["url"].is_string() && glob_match(v["url"].get<std::string>(), url)) return true;
  return false;
}

// Answers once the handler has been started; the program it runs is never waited for.
void open_and_answer(const DesktopOpener& open, const std::string& target, Responder responder) {
  // The responder is copied into the callback, so the call can be answered after this command's
  // body has returned.
  open(target, [responder](support::Status st) {
    if (st) responder.resolve(json(nullptr));
    else responder.reject_message(st.error());
  });
}

}  // namespace

bool url_in_scope(const Scope& scope, std::string_view url) {
  std::string normal = lower_scheme(url);
  // An empty allow list refuses every address, even with no deny entries.
  return !any_matches(scope.deny, normal) && any_matches(scope.allow, normal);
}

void register_opener(CallRouter& router, DesktopOpener open) {
  router.add_plugin_command("plugin:opener|open_url", [&router, open](Invoke& call) {
    auto url = Args(call, "open_url").string("url");
    if (!url) return call.responder.reject_message(url.error());
    // Without an authority the scope is empty, so every URL is refused.
    Scope scope = router.authority() ? router.authority()->global_scope("opener") : Scope{};
    if (!url_in_scope(scope, *url))
      return call.responder.reject_message(fmt::format("the URL opener refuses {}: it is not an address it may open", *url));
    open_and_answer(open, *url, call.responder);
  });
  router.add_plugin_command("plugin:opener|reveal_item_in_dir", [open](Invoke& call) {
    auto path = Args(call, "reveal_item_in_dir").string("path");
    if (!path) return call.responder.reject_message(path.error());
    std::filesystem::path item(*path);
    if (!item.is_absolute()) return call.responder.reject_message(fmt::format("reveal {}: not an absolute path", *path));
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink still counts as existing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(item, ec)))
      return call.responder.reject_message(fmt::format("reveal {}: {}", *path, ec ? ec.message() : "No such file or directory"));
    // The file manager opens on the folder that holds the item.
    open_and_answer(open, item.lexically_normal().parent_path().string(), call.responder);
  });
}

}  // namespace shell::plugins
