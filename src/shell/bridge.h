#pragma once
// The page-to-native command bridge: one named call with one argument payload, answered once.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <cstdint>
#include <string>
#include <variant>

#include "support/json.h"

namespace shell {

using support::json;

// Raw bytes sent by the page instead of a JSON argument object.
struct BytesPayload {
  std::string bytes;
};

using Payload = std::variant<json, BytesPayload>;

// Answers one call. Copies share the call; only the first answer goes through, from any thread.
class Responder {
 public:
  // `send(ok, json_text)`: how the backend delivers an answer (it posts to the main thread).
  using Sink = std::function<void(bool ok, std::string json_text)>;
  explicit Responder(Sink sink);
  Responder() = default;

  void resolve_json_text(std::string json_text) const;  // success, already-encoded JSON
  void resolve(const json& value) const;
  void reject(const json& value) const;                 // failure value (a message string for commands)
  void reject_message(const std::string& message) const { reject(json(message)); }
  bool answered() const;

 private:
  struct Shared {
    Sink sink;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<Shared> shared_;
};

struct Invoke {
  std::string command;
  Payload payload;
  Responder responder;
  std::string window_label;  // label of the calling window
  std::string page_url;      // address of the window's top-level page
  bool main_frame = true;    // false for a call from a frame inside that page
  std::uint64_t document = 0;  // which of the window's documents called: one more at each commit
};

// Where the calling page was loaded from, for the permission check.
enum class Origin { app, hot, dev_server, remote };
Origin classify_origin(const std::string& page_url, bool dev_build);
// A frame inside a page is never the page: its calls count as a remote page's.
Origin classify_caller(const std::string& page_url, bool main_frame, bool dev_build);
inline bool is_local(Origin o) { return o != Origin::remote; }

// 32 hex digits from the system's random source.
std::string random_hex_128();
// A fresh random key that marks the calls of a window's top-level frame.
std::string new_frame_key();

// Script the shell runs in the top-level frame only, before the page's own scripts:
// window.__VANTARO_IPC__. Every call it posts carries the frame key, which no other frame
// sees; the page's scripts cannot read it either.
std::string ipc_init_script(std::string_view frame_key);

// Parses a message the page posted: {"key": "...", "cmd": "...", "args": {...}} or with
// "bytes": "<base64>" in place of "args".
struct PostedCall {
  std::string command;
  Payload payload;
  std::string frame_key;  // empty when the message carried none
  std::string document;   // the posting document's own mark; empty when it carried none
};
support::Result<PostedCall> parse_posted_call(std::string_view message);
// Which document of a window a call comes from. A new document (a reload, a navigation, a crash
// of the web process) replaces every page before it: only the first mark seen after the commit
// is admitted from then on, so a replaced page is refused whether or not it had called before,
// though it can still run (WebKit delivers its pending replies and lets it call).
// The answer to such a call.
inline constexpr std::string_view kReplacedPageCall = "页面已经重新载入，这次调用没有执行";

class WindowDocuments {
 public:
  // The window's document number for a call with this mark; nothing when the mark belongs to
  // a page the window has replaced. A call without a mark is taken as the current page's.
  std::optional<std::uint64_t> admit(const std::string& label, const std::string& mark);
  void committed(const std::string& label);

 private:
  struct Window {
    std::string current;
    std::set<std::string> replaced;
    std::uint64_t number = 0;
  };
  std::map<std::string, Window> windows_;
};

// True when the message came from the frame that was given this key.
bool from_main_frame(const PostedCall& call, std::string_view frame_key);

// The text the page's promise receives: {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string encode_reply(bool ok, std::string json_text);

}  // namespace shell
