/*
 * Carries page calls to the shell and their answers back. The script from ipc_init_script posts
 * JSON carrying the frame key and a per-document mark. parse_posted_call reads that JSON,
 * from_main_frame checks the key, and WindowDocuments::admit checks the mark against the window's
 * current document. A Responder lets one answer through, and encode_reply builds the {ok,...} text
 * that the script's settle reads.
 */
#include "shell/bridge.h"

#include <fmt/format.h>
#include <random>

#include "shell/bulk_replies.h"
#include "support/crypto.h"

namespace shell {

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

// Copies share one block, and exchange returns the earlier flag: only the first resolve or reject,
// from any copy or thread, reaches the sink. A default-constructed Responder has no block and
// drops every answer.
void Responder::resolve_json_text(std::string json_text) const {
  if (!shared_ || shared_->done.exchange(true)) return;
  shared_->sink(true, std::move(json_text));
}

void Responder::resolve(const json& value) const { resolve_json_text(support::dump_compact(value)); }

// Shares the flag with resolve, so a reject after a resolve is dropped.
void Responder::reject(const json& value) const {
  if (!shared_ || shared_->done.exchange(true)) return;
  shared_->sink(false, support::dump_compact(value));
}

bool Responder::answered() const { return shared_ && shared_->done.load(); }

Origin classify_origin(const std::string& url, bool dev_build) {
  auto starts = [&](std::string_view p) { return url.compare(0, p.size(), p) == 0; };
  if (starts("app://localhost/")) return Origin::app;
  if (starts("hot://localhost/")) return Origin::hot;
  if (dev_build && (starts("http://127.0.0.1:1420/") || starts("http://localhost:1420/"))) return Origin::dev_server;
  return Origin::remote;
}

Origin classify_caller(const std::string& page_url, bool main_frame, bool dev_build) {
  return main_frame ? classify_origin(page_url, dev_build) : Origin::remote;
}

// Four draws, each written as eight zero-padded hex digits, make the 32.
std::string random_hex_128() {
  std::random_device random;
  std::string key;
  for (int i = 0; i < 4; ++i) key += fmt::format("{:08x}", random());
  return key;
}

std::string new_frame_key() { return random_hex_128(); }

std::string ipc_init_script(std::string_view frame_key) {
  // Kept small: the page's own bridge module builds everything else on these three calls.
  // What it uses is taken before any page script runs, so a page or frame that replaces
  // JSON.stringify or postMessage later never sees a message with the key.
  static const std::string script = R"JS((function () {
  if (window.__VANTARO_IPC__) return;
  var key = "@KEY@";
  // This document's own mark: a page the window has replaced keeps its mark, and its late calls
  // are told apart from the new page's.
  var doc = Array.prototype.map.call(crypto.getRandomValues(new Uint8Array(16)), function (b) {
    return (b + 256).toString(16).slice(1);
  }).join("");
  // Once unloaded this document is on its way out: what it still asks for is refused here, so
  // its calls never reach the shell in the new page's name. Its own pagehide handlers, which
  // come first, may still save what they hold.
  var gone = false;
  window.addEventListener("unload", function () { gone = true; }, true);
  var stringify = JSON.stringify, parse = JSON.parse, apply = Reflect.apply;
  var fetchReply = window.fetch, replyText = Response.prototype.text;
  var replyBase = "app://localhost@BULK@";
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantaro;
  var post = handler && handler.postMessage;
  var callbacks = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    if (!handler) return Promise.reject("native bridge unavailable");
    if (gone) return Promise.reject("@REPLACED@");
    var msg;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      var bytes = new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer, args.byteOffset || 0, args.byteLength);
      var bin = "";
      for (var i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]);
      msg = { key: key, doc: doc, cmd: String(cmd), bytes: btoa(bin) };
    } else {
      msg = { key: key, doc: doc, cmd: String(cmd), args: args === undefined ? {} : args };
    }
    return apply(post, handler, [stringify(msg)]).then(function (reply) {
      var r = parse(reply);
      return r.bulk === undefined ? settle(r) : fetched(r.bulk).then(settle);
    });
  }
  function settle(r) {
    if (r.ok) return r.value;
    throw r.error;
  }
  // A large reply: the marker names it, the text is fetched and parsed here, off the shell's main loop.
  function fetched(id) {
    return apply(fetchReply, window, [replyBase + id, { cache: "no-store" }]).then(function (res) {
      if (res.status !== 200) throw "reply not available";
      return apply(replyText, res, []);
    }, function () { throw "reply not available"; }).then(parse);
  }
  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function deliver(id, msg) {
    var cb = callbacks.get(id);
    if (!cb) return;
    if (cb.once) callbacks.delete(id);
    cb.fn(msg);
  }
  Object.defineProperty(window, "__VANTARO_IPC__", {
    value: Object.freeze({ invoke: invoke, transformCallback: transformCallback, unregisterCallback: unregisterCallback, __deliver: deliver }),
    writable: false, configurable: false
  });
})();)JS";
  // Each placeholder occurs once in the script. The lengths 5, 6 and 10 are exactly those of
  // @KEY@, @BULK@ and @REPLACED@.
  std::string out = script;
  out.replace(out.find("@KEY@"), 5, frame_key);
  out.replace(out.find("@BULK@"), 6, kBulkReplyPath);
  out.replace(out.find("@REPLACED@"), 10, kReplacedPageCall);
  return out;
}

support::Result<PostedCall> parse_posted_call(std::string_view message) {
  // A text cut inside an emoji is still the user's text: the half left over becomes U+FFFD.
  auto mended = support::mend_lone_surrogates(message);
  // When mending gives a copy, that copy is parsed; otherwise the message is parsed as it came.
  auto parsed = support::parse_strict(mended ? std::string_view(*mended) : message);
  if (!parsed) return support::fail("malformed bridge message: " + parsed.error());
  const json& m = *parsed;
  // Only cmd is required. A key or doc that is missing or not a string stays empty;
  // from_main_frame never matches an empty key, and admit takes an empty mark as the current
  // page's.
  if (!m.is_object() || !m.contains("cmd") || !m["cmd"].is_string()) return support::fail("malformed bridge message: no command");
  PostedCall call;
  call.command = m["cmd"].get<std::string>();
  if (m.contains("key") && m["key"].is_string()) call.frame_key = m["key"].get<std::string>();
  if (m.contains("doc") && m["doc"].is_string()) call.document = m["doc"].get<std::string>();
  // bytes wins over args when both are sent, and base64 that fails to decode fails the whole
  // message.
  if (m.contains("bytes") && m["bytes"].is_string()) {
    auto raw = support::base64_decode(m["bytes"].get<std::string>());
    if (!raw) return support::fail("malformed bridge message: " + raw.error());
    call.payload = BytesPayload{std::string(raw->begin(), raw->end())};
  } else {
    // Without args the payload is an empty object. A null or an array is kept as sent, and Args
    // finds no members in it.
    call.payload = m.contains("args") ? m["args"] : json::object();
  }
  return call;
}

// Example: after a commit, a call marked A is admitted and A becomes current, so a later call
// marked B is refused. The next commit moves A to replaced: a late A call is refused, and the
// first new mark, C, is admitted.
std::optional<std::uint64_t> WindowDocuments::admit(const std::string& label, const std::string& mark) {
  auto& w = windows_[label];
  if (mark.empty()) return w.number;
  if (mark == w.current) return w.number;
  // The first mark after a commit is the new document's: an earlier page stops calling when it
  // is hidden, and what it posted before arrived ahead of the commit.
  if (!w.current.empty() || w.replaced.count(mark)) return std::nullopt;
  w.current = mark;
  return w.number;
}

// The number advances so the new page's calls carry a different document number from the old
// page's.
void WindowDocuments::committed(const std::string& label) {
  auto& w = windows_[label];
  if (!w.current.empty()) w.replaced.insert(std::move(w.current));
  w.current.clear();
  ++w.number;
}

// An empty expected key matches nothing, not even a message that carried no key.
bool from_main_frame(const PostedCall& call, std::string_view frame_key) {
  return !frame_key.empty() && call.frame_key == frame_key;
}

// Example: ok with the text 42 gives {"ok":true,"value":42}.
std::string encode_reply(bool ok, std::string json_text) {
  // Grown in place: a large answer is not copied for the few bytes around it.
  std::string_view head = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  // Reserving room for the head and the brace first means the insert and push_back reallocate at
  // most once.
  json_text.reserve(json_text.size() + head.size() + 1);
  json_text.insert(0, head);
  json_text.push_back('}');
  return json_text;
}

}  // namespace shell
