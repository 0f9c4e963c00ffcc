#pragma once
// A blocking HTTP(S) client over libcurl. Proxies come from the environment, server
// certificates are checked against the system's trust store, redirects are followed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace support {

namespace detail {
struct HttpShared;
}

// Bounds on one whole request, from sending it to its body's last byte: a server that
// trickles just enough data to pass the wait limit still ends.
inline constexpr std::uint64_t kDownloadRateFloor = 4 << 10;  // bytes per second
inline constexpr std::chrono::milliseconds kDownloadRateWindow = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kDownloadDeadline = std::chrono::minutes(30);

struct TransferBounds {
  // Each stretch of `window` must bring at least floor × window bytes.
  std::uint64_t floor_bytes_per_second = kDownloadRateFloor;
  std::chrono::milliseconds window = kDownloadRateWindow;
  std::chrono::milliseconds deadline = kDownloadDeadline;
};

struct HttpOptions {
  std::string user_agent;
  int max_redirects = 10;
  // Limit on connecting, on waiting for the response and on every stretch without body data.
  // libcurl judges the rate over its last few seconds, so a stall that follows a burst of
  // data ends up to about five seconds after the limit.
  std::chrono::seconds wait_timeout{30};
  TransferBounds bounds{};
};

// The standard reason phrase of a status code, "<unknown status code>" for one without.
std::string_view reason_phrase(int status);
// "404 Not Found".
std::string status_text(int status);

// The body of one answer, read by pulling. Belongs to the thread that made it.
class Response {
 public:
  static constexpr std::size_t max_read = 64 * 1024;

  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  std::string_view reason() const { return reason_phrase(status()); }
  // The announced length, when the server sent one.
  std::optional<std::uint64_t> content_length() const;

  // Copies up to min(max, max_read) body bytes into buffer, waiting for them: the count, 0 at
  // the body's end (or when max is 0), or the client's error text (a body cut short, a stall
  // longer than the wait limit, a transfer past its bounds). Bytes that arrived before an
  // error are read first.
  Result<std::size_t> read(char* buffer, std::size_t max);

 private:
  friend class HttpClient;
  struct Transfer;
  explicit Response(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

struct BodyLimits {
  // A longer body is the too_large error.
  std::size_t max_bytes;
  // Room reserved from an announced length, at most this; the buffer grows as data arrives.
  std::size_t capacity_hint;
  // A status outside 200-299 is the status error, before any body is read.
  bool require_2xx = true;
  // An announced length above max_bytes is the too_large error before any body is read.
  bool refuse_announced_excess = false;
};

struct BodyError {
  enum Kind { status, read, too_large } kind;
  // status: "404 Not Found"; read: the client's error text; too_large: empty.
  std::string text;
};

// The whole body in memory, within the limits; `on_read` hears the size of each non-empty read.
std::expected<std::string, BodyError> read_body(Response& response, const BodyLimits& limits,
                                                const std::function<void(std::size_t)>& on_read = {});

// Made for one attempt and used from one thread, with the responses it gives. Connections
// are kept between its requests.
class HttpClient {
 public:
  static Result<HttpClient> create(HttpOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends a GET and waits for the final answer's head (after redirects). The error is the
  // client's text: address, connection, TLS, time-out, too many redirects.
  Result<Response> get(std::string_view url);

  // The whole body of a small document. A status outside 200-299 is the error
  // "HTTP 404 Not Found"; a body longer than max_bytes is an error too.
  Result<std::string> get_all(std::string_view url, std::size_t max_bytes);

 private:
  HttpClient(HttpOptions options, std::shared_ptr<detail::HttpShared> shared);
  HttpOptions options_;
  std::shared_ptr<detail::HttpShared> shared_;
};

}  // namespace support
