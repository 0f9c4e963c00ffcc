#pragma once
// Large replies reach the page without one long main-loop slice: the reply text waits here
// under a one-time random id, the script message is answered with a small marker, and the
// page fetches the text from a reserved path of the app scheme, which streams it in chunks.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Replies at least this long take the fetched path; shorter ones go straight to the page.
inline constexpr std::size_t kBulkReplyThreshold = 256 * 1024;
// Path prefix of the app scheme kept for fetched replies; always answered here, never by an asset.
inline constexpr std::string_view kBulkReplyPath = "/__vantaro_reply__/";

// The reply text the page receives in place of a large reply: {"bulk":"<id>"}.
std::string bulk_marker(std::string_view id);

// The id named by an app-scheme path under the reserved prefix, or nullopt when the path is
// outside it. An id of another form comes back as it is: take() finds nothing for it.
std::optional<std::string> bulk_path_id(std::string_view path);

// What an app-scheme request for the reserved path is answered with.
struct BulkAnswer {
  int status = 200;       // 200 with the bytes, 404 for an unknown or spent id, 405 for a non-GET
  std::string bytes;
};

class BulkReplies {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Runs the task once after the delay, on the thread that owns the store, from any thread.
  using Timer = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;
  struct Limits {
    std::size_t max_entries = 64;
    std::size_t max_bytes = std::size_t{2} << 30;  // all waiting replies together
    std::chrono::milliseconds lifetime{std::chrono::minutes(2)};
  };

  // Without a timer a reply is dropped only by the next put or take after its lifetime.
  BulkReplies();
  BulkReplies(Limits limits, Clock clock, Timer timer = {});
  ~BulkReplies();
  BulkReplies(const BulkReplies&) = delete;

  // Keeps the text and returns its new id, or nullopt when the store is full; the text is
  // taken only when an id comes back. Expired entries are dropped first.
  std::optional<std::string> put(std::string&& text);
  // The reply text (valid UTF-8 JSON) to hand the page: a large one is kept here as it is and
  // becomes its marker; a short one, or one that finds the store full, comes back in ASCII
  // form (make_ascii_json), which the page's engine takes in cheaply.
  std::string hand_over(std::string reply_text);
  // The text of a live id, removed at once: a second take of the same id finds nothing.
  std::optional<std::string> take(std::string_view id);
  // Answer for a request of `method` on the reserved path with `id`.
  BulkAnswer answer(std::string_view method, std::string_view id);
  // Drops every waiting reply: the page that was to fetch them has gone (a new document).
  void drop_all();

  std::size_t size() const;

 private:
  struct Entry {
    std::string text;
    std::chrono::steady_clock::time_point expires;
  };
  void drop_expired(std::chrono::steady_clock::time_point now);

  Limits limits_;
  Clock clock_;
  Timer timer_;
  // Timers still pending when the store goes see it gone and do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::size_t bytes_ = 0;
};

}  // namespace shell
