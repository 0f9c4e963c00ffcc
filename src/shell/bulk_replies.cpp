#include "shell/bulk_replies.h"

#include "shell/bridge.h"
#include "support/json_ascii.h"

namespace shell {

std::string bulk_marker(std::string_view id) { return std::string(R"({"bulk":")").append(id).append("\"}"); }

std::optional<std::string> bulk_path_id(std::string_view path) {
  if (!path.starts_with(kBulkReplyPath)) return std::nullopt;
  return std::string(path.substr(kBulkReplyPath.size()));
}

BulkReplies::BulkReplies() : BulkReplies(Limits{}, [] { return std::chrono::steady_clock::now(); }) {}

BulkReplies::BulkReplies(Limits limits, Clock clock, Timer timer)
    : limits_(limits), clock_(std::move(clock)), timer_(std::move(timer)) {}

BulkReplies::~BulkReplies() = default;

void BulkReplies::drop_all() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  bytes_ = 0;
}

void BulkReplies::drop_expired(std::chrono::steady_clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.expires <= now) {
      bytes_ -= it->second.text.size();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::string> BulkReplies::put(std::string&& text) {
  std::lock_guard lock(mutex_);
  auto now = clock_();
  drop_expired(now);
  if (entries_.size() >= limits_.max_entries || text.size() > limits_.max_bytes - bytes_) return std::nullopt;
  std::string id = random_hex_128();
  while (entries_.contains(id)) id = random_hex_128();
  bytes_ += text.size();
  entries_.emplace(id, Entry{std::move(text), now + limits_.lifetime});
  if (timer_) {
    // A reply nobody fetches is let go when its lifetime ends, not at the next reply; the
    // extra millisecond covers a timer that rounds its start down.
    timer_(limits_.lifetime + std::chrono::milliseconds(1), [this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.lock()) return;
      std::lock_guard timer_lock(mutex_);
      drop_expired(clock_());
    });
  }
  return id;
}

std::optional<std::string> BulkReplies::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  drop_expired(clock_());
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  std::string text = std::move(it->second.text);
  bytes_ -= text.size();
  entries_.erase(it);
  return text;
}

std::string BulkReplies::hand_over(std::string reply_text) {
  // A kept reply is fetched and decoded as UTF-8, so it goes as it is.
  if (reply_text.size() >= kBulkReplyThreshold) {
    if (auto id = put(std::move(reply_text))) return bulk_marker(*id);
  }
  support::make_ascii_json(reply_text);
  return reply_text;
}

BulkAnswer BulkReplies::answer(std::string_view method, std::string_view id) {
  // Checked before the id is looked at, so a stray HEAD or POST never spends a reply.
  if (method != "GET") return {405, {}};
  auto text = take(id);
  if (!text) return {404, {}};
  return {200, std::move(*text)};
}

std::size_t BulkReplies::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace shell
