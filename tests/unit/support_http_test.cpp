/*
 * Exercises HttpClient against an in-process loopback server that serves canned replies and logs
 * each request it receives. The Http fixture clears the proxy environment variables before each
 * test, restores them afterwards, and starts a fresh server. Tests route paths to Reply values,
 * then fetch either with get, reading until read returns 0, or with get_all, which returns the
 * whole body under a size cap. They check status, body, error text and the server's request log.
 * Timing cases use delays, stalls and transfer bounds to check how a slow or silent server ends a
 * transfer.
 */
#include "support/http.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "loopback_http.h"

namespace {

using support::HttpClient;
using support::HttpOptions;
using testing_support::LoopbackHttp;
using testing_support::Reply;

// Both letter cases of each name are listed. no_proxy and NO_PROXY are included so a machine's
// exclusion list cannot turn a proxied case into a direct one.
constexpr const char* proxy_variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Proxy variables of the machine would send loopback requests elsewhere: each test starts
// without them and the old values come back afterwards.
class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : proxy_variables) {
      const char* value = std::getenv(name);
      // nullopt records an unset variable, so TearDown unsets it again instead of setting it to an
      // empty string.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    auto server = LoopbackHttp::create();
    // A fatal failure in SetUp keeps the test body from running without a server.
    ASSERT_TRUE(server) << server.error();
    server_.emplace(std::move(*server));
  }
  // Restores every saved variable, including those a test set itself (as the proxy table does), so
  // no change leaks into later tests.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  // The default 30-second wait is far longer than any loopback exchange needs; the timing tests
  // pass 1 or 5 seconds.
  static HttpClient client(std::chrono::seconds wait = std::chrono::seconds(30)) {
    auto c = HttpClient::create(HttpOptions{.user_agent = "vantaro-test/1", .wait_timeout = wait});
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }

  struct Body {
    std::string bytes;
    std::size_t reads = 0;
    std::size_t largest_read = 0;
    std::optional<std::string> error;
  };

  // Reads until read returns 0 or an error. The error is recorded rather than failing the test, so
  // the bytes delivered before it can still be checked. max sizes the buffer, which caps each
  // read: with max 3, a 5000-byte body takes at least 1667 reads.
  static Body read_all(support::Response& response, std::size_t max = 1 << 20) {
    Body body;
    std::vector<char> buffer(max);
    for (;;) {
      auto n = response.read(buffer.data(), buffer.size());
      if (!n) {
        body.error = n.error();
        return body;
      }
      if (*n == 0) return body;
      ++body.reads;
      body.largest_read = std::max(body.largest_read, *n);
      body.bytes.append(buffer.data(), *n);
    }
  }

  LoopbackHttp& server() { return *server_; }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<LoopbackHttp> server_;
};

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  // Byte i is 'a' + (i*7 + i/251) % 26. For example, i = 1 gives 'h', and i = 4 gives 28 % 26 = 2,
  // which is 'c'. The i/251 term shifts the 26-letter cycle every 251 bytes, so a chunk taken from
  // the wrong offset is less likely to compare equal.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// status_text puts the code before the phrase. Codes with no standard phrase get "<unknown status
// code>", whether they are in range or not.
TEST(StatusText, StandardReasonPhrases) {
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},          {204, "204 No Content"}, {301, "301 Moved Permanently"},
      {302, "302 Found"},       {404, "404 Not Found"},  {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"}, {299, "299 <unknown status code>"}, {999, "999 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(support::status_text(code), text);
  EXPECT_EQ(support::reason_phrase(404), "Not Found");
  EXPECT_EQ(support::reason_phrase(0), "<unknown status code>");
}

TEST_F(Http, BodyWithContentLength) {
  server().route("/doc", Reply::text("hello world"));
  auto c = client();
  auto r = c.get(server().url("/doc"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->reason(), "OK");
  EXPECT_EQ(r->content_length(), 11u);
  Body body = read_all(*r);
  EXPECT_EQ(body.error, std::nullopt);
  EXPECT_EQ(body.bytes, "hello world");
  // A read after the end must keep returning 0, not an error.
  auto again = r->read(std::array<char, 8>().data(), 8);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u) << "the end stays the end";
}

// A chunked reply has no Content-Length, so content_length is nullopt. 100000 bytes in 7000-byte
// pieces make 14 full pieces plus one of 2000.
TEST_F(Http, ChunkedBodyHasNoLength) {
  Reply reply = Reply::text(pattern(100000));
  reply.chunked = true;
  reply.piece_size = 7000;
  server().route("/chunked", reply);
  auto c = client();
  auto r = c.get(server().url("/chunked"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->content_length(), std::nullopt);
  Body body = read_all(*r);
  EXPECT_EQ(body.error, std::nullopt);
  EXPECT_EQ(body.bytes, reply.body);
}

// A 3 MiB body read through a 1 MiB buffer: each read must still return at most 65536 bytes, so
// there are at least 3145728 / 65536 = 48 reads.
TEST_F(Http, ReadsAreAtMost64KiB) {
  Reply reply = Reply::text(pattern(3 << 20));
  server().route("/big", reply);
  auto c = client();
  auto r = c.get(server().url("/big"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->content_length(), reply.body.size());
  Body body = read_all(*r, 1 << 20);
  EXPECT_EQ(body.error, std::nullopt);
  EXPECT_EQ(body.bytes.size(), reply.body.size());
  // Comparing with == inside EXPECT_TRUE avoids printing two 3 MiB strings when it fails.
  EXPECT_TRUE(body.bytes == reply.body);
  EXPECT_LE(body.largest_read, 65536u);
  EXPECT_GE(body.reads, reply.body.size() / 65536);
}

TEST_F(Http, SmallReadBuffersSeeEveryByte) {
  server().route("/doc", Reply::text(pattern(5000)));
  auto c = client();
  auto r = c.get(server().url("/doc"));
  ASSERT_TRUE(r) << r.error();
  Body body = read_all(*r, 3);
  EXPECT_EQ(body.bytes, pattern(5000));
  EXPECT_EQ(body.largest_read, 3u);
}

TEST_F(Http, EmptyBodies) {
  server().route("/empty", Reply::text(""));
  // The 204 reply carries no body. Both paths must read as empty.
  server().route("/none", Reply::text("", 204));
  auto c = client();
  for (const char* path : {"/empty", "/none"}) {
    SCOPED_TRACE(path);
    auto r = c.get(server().url(path));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_all(*r).bytes, "");
  }
}

TEST_F(Http, ErrorStatusKeepsItsBodyAndStandardReason) {
  server().route("/missing", Reply::text("nothing here", 404));
  auto c = client();
  auto r = c.get(server().url("/missing"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status(), 404);
  // reason() gives the standard phrase for the status code, not the text the server sent.
  EXPECT_EQ(r->reason(), "Not Found");  // the server said "Canned"
  EXPECT_EQ(support::status_text(r->status()), "404 Not Found");
  EXPECT_EQ(read_all(*r).bytes, "nothing here");
}

// A relative Location (301) and an absolute one (307) are both followed. The request log shows
// each hop was made once, in order.
TEST_F(Http, RedirectsAreFollowed) {
  Reply final_reply = Reply::text("final body");
  final_reply.chunked = true;
  server().route("/start", Reply::redirect("/middle", 301));
  server().route("/middle", Reply::redirect(server().url("/end"), 307));
  server().route("/end", final_reply);
  auto c = client();
  auto r = c.get(server().url("/start"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->content_length(), std::nullopt) << "the length of a redirect's body is not the final one";
  EXPECT_EQ(read_all(*r).bytes, "final body");
  std::vector<std::string> paths;
  for (const auto& req : server().requests()) paths.push_back(req.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/start", "/middle", "/end"}));
}

// /r0 through /r10 each redirect to the next, and /r11 answers. Starting at /r1 takes ten
// redirects and succeeds; starting at /r0 needs eleven and must fail with an error that mentions
// redirects.
TEST_F(Http, TenRedirectsAreFollowedAndElevenAreNot) {
  for (int i = 0; i < 11; ++i) server().route("/r" + std::to_string(i), Reply::redirect("/r" + std::to_string(i + 1)));
  server().route("/r11", Reply::text("done"));
  auto c = client();
  auto ten = c.get(server().url("/r1"));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(read_all(*ten).bytes, "done");
  auto eleven = c.get(server().url("/r0"));
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().find("redirects"), std::string::npos) << eleven.error();
}

TEST_F(Http, RedirectLoopIsAnError) {
  server().route("/loop", Reply::redirect("/loop"));
  auto c = client();
  auto r = c.get(server().url("/loop"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("redirects"), std::string::npos) << r.error();
  // The first request plus ten followed redirects make eleven logged requests before the limit
  // stops the loop.
  EXPECT_EQ(server().requests().size(), 11u);
}

// Content-Length says 200000 but the server stops after 150000 bytes. Those bytes are delivered,
// then read reports an error containing "partial", and later reads repeat the same error.
TEST_F(Http, TruncatedBodyIsAReadError) {
  Reply reply = Reply::text(pattern(200000));
  reply.truncate_after = 150000;
  server().route("/cut", reply);
  auto c = client();
  auto r = c.get(server().url("/cut"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->content_length(), 200000u);
  Body body = read_all(*r);
  EXPECT_EQ(body.bytes, reply.body.substr(0, 150000));
  ASSERT_TRUE(body.error);
  EXPECT_NE(body.error->find("partial"), std::string::npos) << *body.error;
  auto again = r->read(std::array<char, 8>().data(), 8);
  ASSERT_FALSE(again) << "the error stays";
  EXPECT_EQ(again.error(), *body.error);
}

TEST_F(Http, ConnectionRefused) {
  auto port = testing_support::RefusingPort::create();
  ASSERT_TRUE(port) << port.error();
  auto c = client();
  // The failure comes from get itself, at connect time, so no Response is created.
  auto r = c.get("http://127.0.0.1:" + std::to_string(port->port()) + "/x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Couldn't connect to server"), std::string::npos) << r.error();
}

TEST_F(Http, UnusableAddresses) {
  auto c = client();
  // An empty host and the ftp, file and gopher schemes must all be refused. replace(0, 4,
  // "gopher") swaps the leading "http" of a working URL, so only the scheme differs. The empty
  // request log shows none of them reached the server.
  for (std::string url : {std::string("http://"), std::string("ftp://127.0.0.1/x"), std::string("file:///etc/hostname"),
                          server().url("/x").replace(0, 4, "gopher")}) {
    SCOPED_TRACE(url);
    auto r = c.get(url);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(Http, RedirectToAnotherProtocolIsRefused) {
  server().route("/to-file", Reply::redirect("file:///etc/hostname"));
  auto c = client();
  auto r = c.get(server().url("/to-file"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

// header() is expected to return "" for an absent header. Only the configured User-Agent may be
// sent, with no Authorization or Accept-Encoding added.
TEST_F(Http, SendsTheUserAgentAndNothingOfItsOwn) {
  server().route("/ua", Reply::text("ok"));
  auto c = client();
  auto r = c.get(server().url("/ua"));
  ASSERT_TRUE(r) << r.error();
  // Reading the body completes the exchange before the request log is inspected.
  read_all(*r);
  auto log = server().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/ua");
  EXPECT_EQ(log[0].header("User-Agent"), "vantaro-test/1");
  EXPECT_EQ(log[0].header("Authorization"), "");
  EXPECT_EQ(log[0].header("Accept-Encoding"), "");
}

// 4000 bytes in 500-byte pieces every 30 ms take about 8 × 30 = 240 ms. Each gap is far under the
// 5-second wait limit, so the whole body arrives.
TEST_F(Http, SlowButSteadyBodyArrives) {
  Reply reply = Reply::text(pattern(4000));
  reply.piece_size = 500;
  reply.delay = std::chrono::milliseconds(30);
  server().route("/slow", reply);
  auto c = client(std::chrono::seconds(5));
  auto r = c.get(server().url("/slow"));
  ASSERT_TRUE(r) << r.error();
  Body body = read_all(*r);
  EXPECT_EQ(body.error, std::nullopt);
  EXPECT_EQ(body.bytes, reply.body);
}

// With stall set, the expected result is the first 1000-byte piece and then a timeout error once
// the 1-second wait limit passes with no data.
TEST_F(Http, StalledBodyEndsAfterTheWaitLimit) {
  Reply reply = Reply::text(pattern(10000));
  reply.piece_size = 1000;
  reply.stall = true;
  server().route("/stall", reply);
  auto c = client(std::chrono::seconds(1));
  auto r = c.get(server().url("/stall"));
  ASSERT_TRUE(r) << r.error();
  Body body = read_all(*r);
  EXPECT_EQ(body.bytes, reply.body.substr(0, 1000));
  ASSERT_TRUE(body.error);
  EXPECT_NE(body.error->find("Timeout was reached"), std::string::npos) << *body.error;
}

// The silent server never answers, so get itself fails after the wait limit and no Response is
// returned.
TEST_F(Http, SilentServerEndsAfterTheWaitLimit) {
  Reply reply;
  reply.silent = true;
  server().route("/silent", reply);
  auto c = client(std::chrono::seconds(1));
  auto r = c.get(server().url("/silent"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Timeout was reached"), std::string::npos) << r.error();
}

// A server that trickles a few bytes now and then passes the wait limit for ever: the rate
// floor over its window and the deadline end it, with the bytes that came read first.
TEST_F(Http, ATrickleEndsAtTheRateFloorOrTheDeadline) {
  using std::chrono::milliseconds;
  // 2-byte pieces every 100 ms give 20 bytes/s. The first case ends once a 600 ms window falls
  // below the 1024 bytes/s floor. The second has a 1 byte/s floor that the trickle clears, so it
  // ends at the 1500 ms deadline instead. The error texts are compared exactly.
  struct Case {
    const char* name;
    support::TransferBounds bounds;
    const char* error;
  } cases[] = {
      {"below the floor over a window", {.floor_bytes_per_second = 1024, .window = milliseconds(600), .deadline = std::chrono::minutes(5)},
       "the download stayed below 1 KiB/s over 600 ms"},
      {"past the deadline", {.floor_bytes_per_second = 1, .window = milliseconds(200), .deadline = milliseconds(1500)},
       "the download did not end within 1500 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 20 bytes a second, for ten minutes.
    Reply reply = Reply::text(pattern(12000));
    reply.piece_size = 2;
    reply.delay = std::chrono::milliseconds(100);
    // Each iteration routes /trickle again with the same reply and builds its own client with that
    // case's bounds.
    server().route("/trickle", reply);
    auto client = HttpClient::create(HttpOptions{.user_agent = "vantaro-test/1", .bounds = c.bounds});
    ASSERT_TRUE(client) << client.error();
    auto r = client->get(server().url("/trickle"));
    ASSERT_TRUE(r) << r.error();
    Body body = read_all(*r);
    ASSERT_TRUE(body.error);
    EXPECT_EQ(*body.error, c.error);
    // The delivered bytes must be a prefix of the body and shorter than it.
    EXPECT_EQ(body.bytes, reply.body.substr(0, body.bytes.size()));
    EXPECT_LT(body.bytes.size(), reply.body.size());
  }
}

// 3000 bytes every 20 ms is about 150000 bytes/s, far above the 8192 bytes/s floor in any 300 ms
// window, so no bound ends the transfer.
TEST_F(Http, ASteadyBodyAboveTheFloorArrivesWhole) {
  Reply reply = Reply::text(pattern(60000));
  reply.piece_size = 3000;
  reply.delay = std::chrono::milliseconds(20);
  server().route("/steady", reply);
  auto client = HttpClient::create(HttpOptions{
      .user_agent = "vantaro-test/1", .bounds = {.floor_bytes_per_second = 8192, .window = std::chrono::milliseconds(300)}});
  ASSERT_TRUE(client) << client.error();
  auto r = client->get(server().url("/steady"));
  ASSERT_TRUE(r) << r.error();
  Body body = read_all(*r);
  EXPECT_EQ(body.error, std::nullopt);
  EXPECT_EQ(body.bytes, reply.body);
}

// The first Response is destroyed after 100 of its 2 MiB have been read. The same client must then
// serve another request.
TEST_F(Http, ResponseDroppedEarlyLeavesTheClientUsable) {
  server().route("/big", Reply::text(pattern(2 << 20)));
  server().route("/small", Reply::text("small"));
  auto c = client();
  {
    auto r = c.get(server().url("/big"));
    ASSERT_TRUE(r) << r.error();
    std::array<char, 100> buf{};
    ASSERT_TRUE(r->read(buf.data(), buf.size()));
  }
  auto small = c.get_all(server().url("/small"), 100);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(*small, "small");
}

// get_all accepts the nonstandard 299 and turns 410 and 404 into "HTTP <code> <reason>" errors.
// The cap is inclusive: the 11-byte /doc body passes with max 11 and fails with max 10, and the
// chunked body behaves the same at 3000 and 2999. /missing has no route, so the server answers
// 404.
TEST_F(Http, GetAllTable) {
  Reply chunked = Reply::text(pattern(3000));
  chunked.chunked = true;
  chunked.piece_size = 100;
  server().route("/doc", Reply::text("{\"dist\":{}}"));
  server().route("/chunked", chunked);
  server().route("/gone", Reply::text("gone", 410));
  server().route("/weird", Reply::text("?", 299));
  Reply cut = Reply::text(pattern(5000));
  cut.truncate_after = 10;
  server().route("/cut", cut);
  struct Case {
    const char* path;
    std::size_t max;
    std::optional<std::string> body;
    std::string error;
  };
  const Case cases[] = {
      {"/doc", 1000, "{\"dist\":{}}", ""},
      {"/doc", 11, "{\"dist\":{}}", ""},
      {"/doc", 10, std::nullopt, "response body longer than 10 bytes"},
      {"/chunked", 3000, pattern(3000), ""},
      {"/chunked", 2999, std::nullopt, "response body longer than 2999 bytes"},
      {"/gone", 1000, std::nullopt, "HTTP 410 Gone"},
      {"/weird", 1000, "?", ""},
      {"/missing", 1000, std::nullopt, "HTTP 404 Not Found"},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.path) + " max " + std::to_string(k.max));
    auto got = c.get_all(server().url(k.path), k.max);
    if (k.body) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *k.body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), k.error);
    }
  }
  // A truncated body is an error in get_all too, not a short success.
  auto truncated = c.get_all(server().url("/cut"), 10000);
  ASSERT_FALSE(truncated);
  EXPECT_NE(truncated.error().find("partial"), std::string::npos) << truncated.error();
}

// create checks the options and gives each fault its own message: a user agent containing CR LF
// (which would add a header line), a negative redirect limit, a zero wait limit, or a zero window
// or deadline.
TEST_F(Http, OptionsAreChecked) {
  const std::pair<HttpOptions, const char*> cases[] = {
      {HttpOptions{.user_agent = "a\r\nX-Injected: 1"}, "user agent must be one line of text"},
      {HttpOptions{.user_agent = "a", .max_redirects = -1}, "redirect limit must not be negative"},
      {HttpOptions{.user_agent = "a", .wait_timeout = std::chrono::seconds(0)}, "wait limit must be positive"},
      {HttpOptions{.user_agent = "a", .bounds = {.window = std::chrono::milliseconds(0)}}, "transfer bounds must be positive"},
      {HttpOptions{.user_agent = "a", .bounds = {.deadline = std::chrono::milliseconds(0)}}, "transfer bounds must be positive"},
  };
  for (const auto& [options, error] : cases) {
    auto c = HttpClient::create(options);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), error);
  }
}

// Which proxy variables send a request through the proxy. Plain http requests reach the proxy
// in absolute form; https ones as a CONNECT tunnel, which the test proxy refuses.
TEST_F(Http, ProxyVariablesTable) {
  auto proxy = LoopbackHttp::create();
  ASSERT_TRUE(proxy) << proxy.error();
  server().route("/x", Reply::text("direct"));
  proxy->route("/x", Reply::text("proxied"));
  const std::string p = proxy->origin();
  const std::string origin = server().origin();
  // The https URL points at the plain server's port. The request only needs to reach the proxy,
  // whose CONNECT target must be this host and port.
  const std::string secure = "https://127.0.0.1:" + std::to_string(server().port()) + "/x";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    std::string url;
    const char* expect;  // "direct", "proxied" or "tunnel"
  };
  // Port 1 is a decoy address. If the client chose that variable the request would fail, so
  // success shows the other variable was chosen.
  const std::vector<Case> cases = {
      {"none", {}, origin + "/x", "direct"},
      {"http_proxy", {{"http_proxy", p}}, origin + "/x", "proxied"},
      {"HTTP_PROXY", {{"HTTP_PROXY", p}}, origin + "/x", "proxied"},
      {"HTTP_PROXY without scheme in the address", {{"HTTP_PROXY", p}}, origin.substr(7) + "/x", "proxied"},
      {"all_proxy", {{"all_proxy", p}}, origin + "/x", "proxied"},
      {"ALL_PROXY", {{"ALL_PROXY", p}}, origin + "/x", "proxied"},
      {"HTTP_PROXY before ALL_PROXY", {{"HTTP_PROXY", p}, {"ALL_PROXY", "http://127.0.0.1:1"}}, origin + "/x", "proxied"},
      {"lower case wins", {{"http_proxy", p}, {"HTTP_PROXY", "http://127.0.0.1:1"}}, origin + "/x", "proxied"},
      {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", p}}, origin + "/x", "direct"},
      {"HTTP_PROXY is not for https", {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"HTTPS_PROXY", p}}, secure, "tunnel"},
      {"https_proxy", {{"https_proxy", p}}, secure, "tunnel"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", p}}, secure, "tunnel"},
      {"NO_PROXY with HTTP_PROXY", {{"HTTP_PROXY", p}, {"NO_PROXY", "127.0.0.1"}}, origin + "/x", "direct"},
      {"no_proxy with HTTP_PROXY", {{"HTTP_PROXY", p}, {"no_proxy", "127.0.0.1"}}, origin + "/x", "direct"},
      {"NO_PROXY with http_proxy", {{"http_proxy", p}, {"NO_PROXY", "127.0.0.1"}}, origin + "/x", "direct"},
      {"NO_PROXY with ALL_PROXY", {{"ALL_PROXY", p}, {"NO_PROXY", "*"}}, origin + "/x", "direct"},
      {"NO_PROXY for another host", {{"HTTP_PROXY", p}, {"NO_PROXY", "localhost"}}, origin + "/x", "proxied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no proxy variables at all and then sets only its own.
    for (const char* name : proxy_variables) ::unsetenv(name);
    for (const auto& [name, value] : c.env) ::setenv(name, value.c_str(), 1);
    // The proxy's log size is taken before the request, so each case checks only its own entry.
    const std::size_t proxy_seen = proxy->requests().size();
    // A fresh client is made for each case after that case's variables are set.
    auto got = client().get_all(c.url, 1000);
    const auto log = proxy->requests();
    if (std::string_view(c.expect) == "tunnel") {
      ASSERT_FALSE(got);
      ASSERT_EQ(log.size(), proxy_seen + 1);
      EXPECT_EQ(log.back().method, "CONNECT");
      EXPECT_EQ(log.back().target, "127.0.0.1:" + std::to_string(server().port()));
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.expect);
      if (std::string_view(c.expect) == "proxied") {
        ASSERT_EQ(log.size(), proxy_seen + 1);
        // A proxied plain http request carries the absolute URL as its target, not just the path.
        EXPECT_EQ(log.back().target, origin + "/x");
      } else {
        // A direct case must leave the proxy's log unchanged.
        EXPECT_EQ(log.size(), proxy_seen);
      }
    }
  }
}

}  // namespace
