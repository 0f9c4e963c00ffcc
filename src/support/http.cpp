#include "support/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "support/curl_library.h"

namespace support {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
         });
}

// libcurl reads http_proxy only in lower case, a safeguard for CGI programs (where HTTP_PROXY
// can come from a request header). This is no CGI program and the upper-case spelling is
// expected to work, so it is passed explicitly when libcurl would ignore it. It is chosen
// for the request's first address and kept across its redirects; NO_PROXY still applies,
// as libcurl checks it for an explicit proxy too.
std::optional<std::string> upper_case_http_proxy(const std::string& url) {
  if (std::getenv("http_proxy") != nullptr) return std::nullopt;
  const char* proxy = std::getenv("HTTP_PROXY");
  if (proxy == nullptr || *proxy == '\0') return std::nullopt;
  url_handle parsed(libcurl().curl_url());
  if (!parsed || libcurl().curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* scheme = nullptr;
  if (libcurl().curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  bool http = std::strcmp(scheme, "http") == 0;
  libcurl().curl_free(scheme);
  if (!http) return std::nullopt;
  return std::string(proxy);
}

}  // namespace

namespace detail {
struct HttpShared {
  // Connections, DNS answers and TLS sessions kept between the requests of one client.
  // No lock functions: a client and its responses stay on one thread.
  share_handle share;
};
}  // namespace detail

// One request driven on the calling thread through its own multi handle: libcurl pushes
// body data into `queue` and read() pulls from it, driving the transfer only while the
// queue is empty, so at most one curl_multi_perform's worth is buffered.
struct Response::Transfer {
  using Clock = std::chrono::steady_clock;
  std::shared_ptr<detail::HttpShared> shared;  // outlives the easy handle that uses it
  multi_handle multi;
  easy_handle easy;
  char errbuf[CURL_ERROR_SIZE] = {};

  std::string queue;
  std::size_t queue_pos = 0;

  bool location_in_head = false;
  bool head_done = false;  // the head of the answer that carries the body
  int status = 0;
  std::optional<std::uint64_t> content_length;

  bool done = false;
  CURLcode result = CURLE_OK;
  const char* callback_error = nullptr;
  std::optional<std::string> multi_error;

  TransferBounds bounds;
  Clock::time_point started = Clock::now();
  Clock::time_point window_start = started;
  std::uint64_t window_bytes = 0;  // head and body bytes since window_start
  std::optional<std::string> bound_error;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi && easy) libcurl().curl_multi_remove_handle(multi.get(), easy.get());
  }

  bool ok() const { return !multi_error && !bound_error && result == CURLE_OK; }

  std::string error_text() const {
    if (bound_error) return *bound_error;
    if (multi_error) return *multi_error;
    if (callback_error != nullptr) return callback_error;
    std::string text = libcurl().curl_easy_strerror(result);
    std::string_view detail(errbuf);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
    if (!detail.empty() && detail != text) text += fmt::format(" ({})", detail);
    return text;
  }

  void read_head_info() noexcept {
    long code = 0;
    libcurl().curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    curl_off_t length = -1;
    if (libcurl().curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      content_length = static_cast<std::uint64_t>(length);
  }

  // A head ends: interim answers (1xx) and redirects that libcurl follows carry no body for us.
  void end_of_head() noexcept {
    long code = 0;
    libcurl().curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return;
    if (code >= 300 && code < 400 && location_in_head) return;
    read_head_info();
    head_done = true;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    t->window_bytes += len;
    if (t->head_done) return len;  // trailers
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      t->location_in_head = false;
    } else if (line == "\r\n" || line == "\n") {
      t->end_of_head();
    } else if (starts_with_nocase(line, "location:")) {
      line.remove_prefix(9);
      t->location_in_head = line.find_first_not_of(" \t\r\n") != std::string_view::npos;
    }
    return len;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    t->window_bytes += len;
    if (!t->head_done) return len;  // the body of a redirect being followed
    try {
      t->queue.append(data, len);
    } catch (...) {
      t->callback_error = "out of memory while receiving the body";
      return 0;
    }
    return len;
  }

  // Ends the transfer once it passes its deadline or a window closes below the rate floor.
  // Gives how long the next check may wait.
  std::chrono::milliseconds check_bounds() {
    const auto now = Clock::now();
    if (now - started >= bounds.deadline) {
      bound_error = fmt::format("the download did not end within {}", duration_text(bounds.deadline));
    } else if (now - window_start >= bounds.window) {
      const auto need = bounds.floor_bytes_per_second * static_cast<std::uint64_t>(bounds.window.count()) / 1000;
      if (window_bytes < need)
        bound_error = fmt::format("the download stayed below {} over {}", rate_text(bounds.floor_bytes_per_second), duration_text(bounds.window));
      window_start = now;
      window_bytes = 0;
    }
    if (bound_error) done = true;
    auto next = std::min(started + bounds.deadline, window_start + bounds.window) - now;
    return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(next));
  }

  static std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{} ms", d.count());
  }

  static std::string rate_text(std::uint64_t bytes_per_second) {
    if (bytes_per_second >= 1024 && bytes_per_second % 1024 == 0) return fmt::format("{} KiB/s", bytes_per_second / 1024);
    return fmt::format("{} B/s", bytes_per_second);
  }

  // Drives the transfer on this thread until ready() or the end; curl_multi_poll wakes for
  // socket activity and for libcurl's own timers (connect and low-speed limits).
  template <class Ready>
  void drive(Ready ready) {
    while (!done && !ready()) {
      const auto until_check = check_bounds();
      if (done) break;
      int running = 0;
      CURLMcode mc = libcurl().curl_multi_perform(multi.get(), &running);
      if (mc == CURLM_OK) {
        int left = 0;
        while (CURLMsg* msg = libcurl().curl_multi_info_read(multi.get(), &left)) {
          if (msg->msg == CURLMSG_DONE) {
            done = true;
            result = msg->data.result;
          }
        }
        if (done || ready()) break;
        mc = libcurl().curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<long long>(until_check.count(), 1000)), nullptr);
      }
      if (mc != CURLM_OK) {
        done = true;
        multi_error = libcurl().curl_multi_strerror(mc);
      }
    }
    // An answer that ended while still looking like a redirect (one libcurl did not follow).
    if (done && ok() && !head_done) {
      read_head_info();
      head_done = true;
    }
  }

  Status configure(const HttpOptions& options, const std::string& url) {
    CURL* h = easy.get();
    CURLcode rc = CURLE_OK;
    // curl_easy_setopt is variadic: every integer argument must be a long.
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = libcurl().curl_easy_setopt(h, option, value);
    };
    const long wait_seconds = static_cast<long>(options.wait_timeout.count());
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_USERAGENT, options.user_agent.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    // Waits, not a cap on the whole download: connecting, then at least 1 byte per period.
    set(CURLOPT_CONNECTTIMEOUT_MS, wait_seconds * 1000L);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, wait_seconds);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SHARE, shared->share.get());
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    if (auto proxy = upper_case_http_proxy(url)) set(CURLOPT_PROXY, proxy->c_str());
    if (rc != CURLE_OK) return fail(libcurl().curl_easy_strerror(rc));
    return {};
  }
};

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return transfer_->status; }

std::optional<std::uint64_t> Response::content_length() const { return transfer_->content_length; }

Result<std::size_t> Response::read(char* buffer, std::size_t max) {
  Transfer& t = *transfer_;
  max = std::min(max, max_read);
  if (max == 0) return 0;
  if (t.queue_pos == t.queue.size()) {
    t.queue.clear();
    t.queue_pos = 0;
    t.drive([&] { return !t.queue.empty(); });
  }
  if (t.queue_pos < t.queue.size()) {
    std::size_t n = std::min(max, t.queue.size() - t.queue_pos);
    std::memcpy(buffer, t.queue.data() + t.queue_pos, n);
    t.queue_pos += n;
    return n;
  }
  if (!t.ok()) return fail(t.error_text());
  return 0;
}

HttpClient::HttpClient(HttpOptions options, std::shared_ptr<detail::HttpShared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpOptions options) {
  if (const auto& api = loaded_curl(); !api) return fail(api.error());
  if (options.user_agent.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return fail("user agent must be one line of text");
  if (options.max_redirects < 0) return fail("redirect limit must not be negative");
  if (options.wait_timeout.count() <= 0) return fail("wait limit must be positive");
  if (options.bounds.window.count() <= 0 || options.bounds.deadline.count() <= 0) return fail("transfer bounds must be positive");
  auto shared = std::make_shared<detail::HttpShared>();
  shared->share.reset(libcurl().curl_share_init());
  if (!shared->share) return fail("cannot create connection cache");
  for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (CURLSHcode c = libcurl().curl_share_setopt(shared->share.get(), CURLSHOPT_SHARE, data); c != CURLSHE_OK)
      return fail(libcurl().curl_share_strerror(c));
  }
  return HttpClient(std::move(options), std::move(shared));
}

Result<Response> HttpClient::get(std::string_view url) {
  auto t = std::make_unique<Response::Transfer>();
  t->shared = shared_;
  t->bounds = options_.bounds;
  t->multi.reset(libcurl().curl_multi_init());
  t->easy.reset(libcurl().curl_easy_init());
  if (!t->multi || !t->easy) return fail("cannot create transfer");
  if (auto st = t->configure(options_, std::string(url)); !st) return fail(st.error());
  if (CURLMcode mc = libcurl().curl_multi_add_handle(t->multi.get(), t->easy.get()); mc != CURLM_OK)
    return fail(libcurl().curl_multi_strerror(mc));
  Response::Transfer& transfer = *t;
  transfer.drive([&] { return transfer.head_done; });
  // An error after the head (a body cut short) belongs to the reads, after the bytes that came.
  if (!transfer.head_done) return fail(transfer.error_text());
  return Response(std::move(t));
}

std::expected<std::string, BodyError> read_body(Response& response, const BodyLimits& limits,
                                                const std::function<void(std::size_t)>& on_read) {
  using Error = std::unexpected<BodyError>;
  if (limits.require_2xx && (response.status() < 200 || response.status() > 299))
    return Error({BodyError::status, status_text(response.status())});
  const std::optional<std::uint64_t> announced = response.content_length();
  if (limits.refuse_announced_excess && announced && *announced > limits.max_bytes) return Error({BodyError::too_large, {}});
  std::string body;
  if (announced) body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*announced, limits.capacity_hint)));
  auto buffer = std::make_unique<char[]>(Response::max_read);
  for (;;) {
    auto n = response.read(buffer.get(), Response::max_read);
    if (!n) return Error({BodyError::read, n.error()});
    if (*n == 0) return body;
    if (*n > limits.max_bytes - body.size()) return Error({BodyError::too_large, {}});
    body.append(buffer.get(), *n);
    if (on_read) on_read(*n);
  }
}

Result<std::string> HttpClient::get_all(std::string_view url, std::size_t max_bytes) {
  auto response = get(url);
  if (!response) return fail(response.error());
  auto body = read_body(*response, {.max_bytes = max_bytes, .capacity_hint = max_bytes, .refuse_announced_excess = true});
  if (body) return std::move(*body);
  switch (body.error().kind) {
    case BodyError::status: return fail("HTTP " + body.error().text);
    case BodyError::too_large: return fail(fmt::format("response body longer than {} bytes", max_bytes));
    default: return fail(body.error().text);
  }
}

}  // namespace support
