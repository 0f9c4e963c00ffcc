#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: fixed replies by path, faults on demand,
// and a log of the requests it received. Each connection is served on a thread of its own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/handle.h"
#include "support/result.h"

namespace testing_support {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  std::string reason = "Canned";  // the client must not depend on the server's wording
  Headers headers;
  std::string body;
  // Transfer-Encoding: chunked, no Content-Length.
  bool chunked = false;
  // Announce the whole body's length, send only this many bytes of it, then close.
  std::optional<std::size_t> truncate_after;
  // Send the body in pieces of this size (0: one piece), waiting `delay` before each.
  std::size_t piece_size = 0;
  std::chrono::milliseconds delay{0};
  // After the head and the first piece, send nothing more until the client goes away.
  bool stall = false;
  // Send nothing at all, not even the head, until the client goes away.
  bool silent = false;

  static Reply text(std::string body, int status = 200);
  static Reply redirect(std::string location, int status = 302);
};

struct Request {
  std::string method;
  std::string target;  // as sent: a path, or the absolute form a proxy receives
  std::string path;    // the target's path, without query
  Headers headers;

  // The first header of that name, any letter case; empty when absent.
  std::string header(std::string_view name) const;
};

class LoopbackHttp {
 public:
  static support::Result<LoopbackHttp> create();

  LoopbackHttp(LoopbackHttp&&) noexcept;
  LoopbackHttp& operator=(LoopbackHttp&&) noexcept;
  // Closes the listening socket and every open connection, then joins the threads.
  ~LoopbackHttp();

  // Replaces the reply for requests whose path equals `path`; unknown paths get 404.
  void route(std::string path, Reply reply);

  std::uint16_t port() const;
  std::string origin() const;                   // "http://127.0.0.1:<port>"
  std::string url(std::string_view path) const;  // origin() + path
  std::vector<Request> requests() const;

 private:
  struct State;
  explicit LoopbackHttp(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A loopback port that refuses connections for as long as this object lives: a socket bound
// to it that does not listen.
class RefusingPort {
 public:
  static support::Result<RefusingPort> create();
  std::uint16_t port() const { return port_; }

 private:
  RefusingPort(support::unique_fd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
  support::unique_fd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace testing_support
