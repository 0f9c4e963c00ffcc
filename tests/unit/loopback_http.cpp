#include "loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <thread>

#include "support/fs.h"

namespace testing_support {

using support::fail;
using support::unique_fd;

namespace {

// Only ASCII letters are folded, which is enough for HTTP header names and the "close" token.
bool same_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns the first match, or "" when absent, so an empty header and a missing one look the same
// to callers.
std::string header_of(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (same_nocase(key, name)) return value;
  return {};
}

// A bound loopback socket and its port.
support::Result<std::pair<unique_fd, std::uint16_t>> bind_loopback() {
  // SOCK_CLOEXEC keeps the socket out of child processes started by a test.
  unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(support::errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port. getsockname then reads back the port actually
  // chosen.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(support::errno_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(support::errno_text(errno));
  return std::pair<unique_fd, std::uint16_t>(std::move(fd), ntohs(addr.sin_port));
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a peer that already closed into an error return instead of
    // SIGPIPE killing the test.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is treated as failure too, so the loop cannot spin without progress.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string path_of(std::string_view target) {
  if (auto scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with("/")) {
    auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // The query is dropped, so routes match on the path alone.
  return std::string(target.substr(0, target.find('?')));
}

std::optional<Request> parse_head(std::string_view head) {
  Request req;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto sp1 = line.find(' ');
  // Example: for "GET /x HTTP/1.1", sp1 is 3 and sp2 is 6. Fewer than two spaces makes the request
  // unparseable and ends the connection.
  auto sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.path = path_of(req.target);
  head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
  while (!head.empty()) {
    auto end = head.find("\r\n");
    std::string_view h = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    auto colon = h.find(':');
    // Header lines without a colon are skipped rather than rejected.
    if (colon == std::string_view::npos) continue;
    // Only leading spaces and tabs are trimmed from the value. Trailing whitespace is kept.
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
  }
  return req;
}

}  // namespace

Reply Reply::text(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "text/plain");
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  // The short body means a client that shows the response still gets something readable.
  r.headers.emplace_back("Location", std::move(location));
  r.body = "redirecting";
  return r;
}

std::string Request::header(std::string_view name) const { return header_of(headers, name); }

struct LoopbackHttp::State {
  unique_fd listener;
  std::uint16_t port = 0;
  // Atomic because every worker and the acceptor poll it without taking mu.
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mu;  // guards everything below
  std::map<std::string, Reply, std::less<>> routes;
  std::vector<Request> log;
  // Raw descriptors, owned by the worker's unique_fd. They are listed only so stop() can shut them
  // down.
  std::vector<int> connections;  // open connection sockets, shut down when stopping
  // Worker threads are kept until stop() and joined there, even after their connections end.
  std::vector<std::thread> workers;

  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      // stop() sets stopping before it shuts the listener, so whatever wakes accept4 here ends the
      // loop. A socket accepted during that window is closed.
      if (stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Heads and bodies go out in separate writes; without this, delayed ACKs add 40 ms each.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The socket is registered under the lock before its worker starts, so stop() can always
      // reach it.
      std::lock_guard lock(mu);
      connections.push_back(fd);
      // Each worker owns its descriptor through the unique_fd it builds, which closes the socket
      // when serve returns.
      workers.emplace_back([this, fd] { serve(unique_fd(fd)); });
    }
  }

  void serve(unique_fd conn) {
    // std::stoul on a bad Content-Length throws, among other things. The catch keeps that inside
    // the worker thread.
    try {
      serve_requests(conn.get());
    } catch (...) {
      // A test server thread must not end the test process.
    }
    std::lock_guard lock(mu);
    // Removing the descriptor stops stop() from shutting down a number that is no longer this
    // connection's.
    std::erase(connections, conn.get());
  }

  // Waits until the client closes its side or the server stops.
  void hold(int fd) const {
    char byte;
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms timeout lets a held connection notice stopping even if the client never closes.
      // Bytes the client sends meanwhile are read and discarded.
      int r = ::poll(&p, 1, 50);
      if (r > 0 && ::recv(fd, &byte, 1, 0) <= 0) return;
    }
  }

  void pause(std::chrono::milliseconds delay) const {
    auto until = std::chrono::steady_clock::now() + delay;
    while (!stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(delay, std::chrono::milliseconds(10)));
  }

  // false: the connection is to be closed.
  bool send_reply(int fd, const Reply& reply) const {
    if (reply.silent) {
      hold(fd);
      return false;
    }
    // reason comes from the Reply as given. Nothing here checks that it fits the status.
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reply.reason);
    for (const auto& [key, value] : reply.headers) head += fmt::format("{}: {}\r\n", key, value);
    // With truncate_after set, Content-Length still announces the full body. Example: a 10-byte
    // body truncated after 4 announces 10, sends 4, then closes.
    head += reply.chunked ? "Transfer-Encoding: chunked\r\n" : fmt::format("Content-Length: {}\r\n", reply.body.size());
    head += "\r\n";
    if (!send_all(fd, head)) return false;
    std::string_view body = reply.body;
    if (reply.truncate_after) body = body.substr(0, *reply.truncate_after);
    // piece_size 0 means one write for the whole body. The max keeps the step from ever being
    // zero.
    std::size_t piece = reply.piece_size == 0 ? std::max<std::size_t>(body.size(), 1) : reply.piece_size;
    bool first = true;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      // A stalled reply sends only its first piece and then holds the connection open without
      // finishing.
      if (!first && reply.stall) {
        hold(fd);
        return false;
      }
      first = false;
      if (reply.delay.count() > 0) pause(reply.delay);
      std::string_view part = body.substr(at, piece);
      // Each chunk is its hex size, CRLF, the data, CRLF: "hello" goes out as "5\r\nhello\r\n".
      std::string framed = reply.chunked ? fmt::format("{:x}\r\n{}\r\n", part.size(), part) : std::string(part);
      if (!send_all(fd, framed)) return false;
    }
    // A stall on a body that fits in one piece still holds after it, so the reply never completes.
    if (reply.stall) {
      hold(fd);
      return false;
    }
    // A truncated reply closes right away, so the client sees a short body and no terminating
    // chunk.
    if (reply.truncate_after) return false;
    if (reply.chunked && !send_all(fd, "0\r\n\r\n")) return false;
    return true;
  }

  void serve_requests(int fd) {
    std::string buffer;
    char chunk[4096];
    while (!stopping) {
      std::size_t end;
      // Reading continues until a whole head is buffered. Bytes past it stay in buffer for the
      // body or the next pipelined request.
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      auto request = parse_head(std::string_view(buffer).substr(0, end));
      buffer.erase(0, end + 4);
      if (!request) return;
      // GET has no body; one announced anyway is read and dropped.
      if (auto length = request->header("Content-Length"); !length.empty()) {
        // The body is read and dropped without being logged. A read error or EOF before it is
        // complete ends the connection.
        std::size_t want = std::stoul(length);
        while (buffer.size() < want) {
          ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n <= 0) return;
          buffer.append(chunk, static_cast<std::size_t>(n));
        }
        buffer.erase(0, want);
      }
      // A path with no route gets a plain-text 404 "no route". The request is still logged.
      Reply reply = Reply::text("no route", 404);
      {
        std::lock_guard lock(mu);
        log.push_back(*request);
        // The reply is copied under the lock, so a route changed later does not affect a reply
        // already being sent.
        if (auto it = routes.find(request->path); it != routes.end()) reply = it->second;
      }
      if (!send_reply(fd, reply)) return;
      // Connections otherwise stay open for further requests until the client closes or the server
      // stops.
      if (same_nocase(request->header("Connection"), "close")) return;
    }
  }

  void stop() {
    // Setting the flag first makes accept_loop return when shutdown wakes it, instead of going
    // back to accept4.
    stopping = true;
    ::shutdown(listener.get(), SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::thread> joining;
    {
      std::lock_guard lock(mu);
      // Shutting each connection makes the worker's blocking recv return, so the joins below
      // cannot hang on idle clients.
      for (int fd : connections) ::shutdown(fd, SHUT_RDWR);
      // Threads are taken out under the lock but joined outside it, because exiting workers lock
      // mu to unregister themselves.
      joining.swap(workers);
    }
    for (auto& t : joining) t.join();
  }
};

support::Result<LoopbackHttp> LoopbackHttp::create() {
  auto bound = bind_loopback();
  if (!bound) return fail(bound.error());
  auto state = std::make_unique<State>();
  state->listener = std::move(bound->first);
  state->port = bound->second;
  // If listen fails, state is destroyed before any thread starts, so nothing needs stopping.
  if (::listen(state->listener.get(), 64) != 0) return fail(support::errno_text(errno));
  // The thread keeps a raw State pointer. The State sits behind unique_ptr, so its address
  // survives moves of the LoopbackHttp.
  state->acceptor = std::thread([s = state.get()] { s->accept_loop(); });
  return LoopbackHttp(std::move(state));
}

LoopbackHttp::LoopbackHttp(std::unique_ptr<State> state) : state_(std::move(state)) {}
LoopbackHttp::LoopbackHttp(LoopbackHttp&&) noexcept = default;
// The server being replaced is stopped and joined first. The moved-from object keeps a null
// state_, which its destructor skips.
LoopbackHttp& LoopbackHttp::operator=(LoopbackHttp&& other) noexcept {
  if (this != &other) {
    if (state_) state_->stop();
    state_ = std::move(other.state_);
  }
  return *this;
}
LoopbackHttp::~LoopbackHttp() {
  if (state_) state_->stop();
}

void LoopbackHttp::route(std::string path, Reply reply) {
  std::lock_guard lock(state_->mu);
  // Registering a path again replaces its earlier reply.
  state_->routes.insert_or_assign(std::move(path), std::move(reply));
}

std::uint16_t LoopbackHttp::port() const { return state_->port; }
std::string LoopbackHttp::origin() const { return fmt::format("http://127.0.0.1:{}", state_->port); }
std::string LoopbackHttp::url(std::string_view path) const { return origin() + std::string(path); }

std::vector<Request> LoopbackHttp::requests() const {
  std::lock_guard lock(state_->mu);
  // A copy of the log is returned, so callers can read it while workers keep appending.
  return state_->log;
}

support::Result<RefusingPort> RefusingPort::create() {
  auto bound = bind_loopback();
  if (!bound) return fail(bound.error());
  // The socket is bound but never listens, so the port stays reserved while connection attempts to
  // it get refused.
  return RefusingPort(std::move(bound->first), bound->second);
}

}  // namespace testing_support
