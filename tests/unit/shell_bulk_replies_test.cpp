// Large replies kept for the page to fetch: each id answers once, ids expire, the store is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/bulk_replies.h"
#include "shell/bridge.h"
#include "support/json.h"
#include "support/utf8.h"

namespace {

using namespace std::chrono_literals;
using shell::BulkReplies;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  BulkReplies::Clock fn() {
    return [this] { return now; };
  }
};

BulkReplies::Limits limits(std::size_t entries, std::size_t bytes, std::chrono::milliseconds lifetime = 1000ms) {
  BulkReplies::Limits l;
  l.max_entries = entries;
  l.max_bytes = bytes;
  l.lifetime = lifetime;
  return l;
}

// Two puts give different ids, each 32 characters drawn only from 0-9 and a-f. Each id then
// returns its text exactly once, and a well-formed id that was never issued returns nothing.
TEST(BulkReplies, EachIdGivesItsTextOnce) {
  BulkReplies store;
  std::string a = "first", b = "second";
  auto ida = store.put(std::move(a));
  auto idb = store.put(std::move(b));
  ASSERT_TRUE(ida && idb);
  EXPECT_NE(*ida, *idb);
  EXPECT_EQ(ida->size(), 32u);
  EXPECT_EQ(ida->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(store.take(*idb), "second");
  // Taking removes the entry, so a second take of the same id finds nothing.
  EXPECT_EQ(store.take(*idb), std::nullopt);
  EXPECT_EQ(store.take("0123456789abcdef0123456789abcdef"), std::nullopt);
  EXPECT_EQ(store.take(*ida), "first");
  EXPECT_EQ(store.size(), 0u);
}

// The store holds at most 2 entries. `early` is put at 0 ms and `later` at 600 ms. At 1000 ms
// `early` is exactly one lifetime old and is already gone, so expiry includes the boundary. Its
// slot is freed, which is what lets a third put into a 2-entry store succeed.
TEST(BulkReplies, IdsExpireAndFreeTheirRoom) {
  FakeClock clock;
  BulkReplies store(limits(2, 100, 1000ms), clock.fn());
  std::string t1 = "one", t2 = "two", t3 = "three";
  auto early = store.put(std::move(t1));
  clock.now += 600ms;
  auto later = store.put(std::move(t2));
  ASSERT_TRUE(early && later);
  clock.now += 400ms;  // the first is now exactly as old as the lifetime
  EXPECT_EQ(store.take(*early), std::nullopt);
  // Only `later` is left; at 400 ms old it is still live.
  EXPECT_EQ(store.size(), 1u);
  auto third = store.put(std::move(t3));  // fits again: the expired one no longer counts
  ASSERT_TRUE(third);
  EXPECT_EQ(store.take(*later), "two");
  // The third text was put at 1000 ms, so at 2000 ms it has reached its lifetime and is gone too.
  clock.now += 1000ms;
  EXPECT_EQ(store.take(*third), std::nullopt);
}

// Timers as the store asks for them, run when the fake clock has reached them.
struct FakeTimers {
  // A task the store asked for, paired with the fake time at which it becomes due.
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::function<void()> task;
  };
  // Shares the test's clock, so due times are set and compared on the same time line the store
  // reads.
  FakeClock& clock;
  std::vector<Pending> pending;
  // The Timer given to the store only records the task with due = now + delay. Nothing runs until
  // advance is called.
  BulkReplies::Timer fn() {
    return [this](std::chrono::milliseconds delay, std::function<void()> task) { pending.push_back({clock.now + delay, std::move(task)}); };
  }
  // Moves the clock, then runs every task that has come due. Due tasks are first moved out of
  // `pending` and only then run. A task that asks for a new timer therefore appends to `pending`
  // after the erase pass has finished, and that new task waits for a later advance.
  void advance(std::chrono::milliseconds by) {
    clock.now += by;
    std::vector<Pending> due;
    std::erase_if(pending, [&](Pending& p) {
      // A task due exactly at the new time counts as due; only strictly later tasks stay pending.
      if (p.due > clock.now) return false;
      due.push_back(std::move(p));
      return true;
    });
    for (auto& p : due) p.task();
  }
};

// A reply nobody fetches is let go when its lifetime ends, with no later put or take.
TEST(BulkReplies, UnfetchedRepliesGoWhenTheirLifetimeEnds) {
  // How far to move the clock, and how many entries the store should still hold afterwards.
  struct Step {
    std::chrono::milliseconds advance;
    std::size_t left;
  };
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> puts_at;  // after the start, in order
    std::vector<Step> steps;
  };
  // Times count from the last put. "each on its own time": puts at 0 and 600 ms. At 1002 ms the
  // first reply is gone and one is left. At 1600 ms the second reply is still counted. At 1602 ms
  // it is gone.
  const Case cases[] = {
      {"one reply", {0ms}, {{999ms, 1}, {2ms, 0}}},
      {"each on its own time", {0ms, 600ms}, {{402ms, 1}, {598ms, 1}, {2ms, 0}}},
      {"two at once", {0ms, 0ms}, {{1001ms, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeTimers timers{clock, {}};
    // Room for 8 entries and 1000 bytes; every put below is 100 bytes.
    BulkReplies store(limits(8, 1000, 1000ms), clock.fn(), timers.fn());
    auto start = clock.now;
    for (auto at : c.puts_at) {
      // Sets the clock directly instead of calling timers.advance, so no timer fires while the
      // puts are made.
      clock.now = start + at;
      ASSERT_TRUE(store.put(std::string(100, 'x')));
    }
    for (const auto& step : c.steps) {
      // Nothing but timers touches the store between steps: no put or take happens here.
      timers.advance(step.advance);
      EXPECT_EQ(store.size(), step.left) << "at " << (clock.now - start).count();
    }
    // A 1000-byte text needs the whole byte budget, so it fits only if every 100-byte reply has
    // released its bytes.
    std::string fits(1000, 'y');
    EXPECT_TRUE(store.put(std::move(fits))) << "the dropped replies free their room";
  }
}

TEST(BulkReplies, ATimerAfterTheStoreIsGoneDoesNothing) {
  FakeClock clock;
  FakeTimers timers{clock, {}};
  {
    BulkReplies store(limits(8, 1000, 1000ms), clock.fn(), timers.fn());
    ASSERT_TRUE(store.put(std::string("x")));
  }
  // The single put scheduled exactly one timer, and it is still waiting after the store was
  // destroyed.
  ASSERT_EQ(timers.pending.size(), 1u);
  // The timer fires after the store is gone. The test expects this to pass quietly. `pending` ends
  // empty because advance takes the task out before running it.
  timers.advance(2000ms);
  EXPECT_TRUE(timers.pending.empty());
}

// A new document cannot fetch what the page before it was answered with.
TEST(BulkReplies, DropAllLetsGoOfEveryWaitingReply) {
  FakeClock clock;
  // Two 5-byte texts fill both entries and all 10 bytes.
  BulkReplies store(limits(2, 10, 1000ms), clock.fn());
  auto a = store.put(std::string("12345"));
  auto b = store.put(std::string("67890"));
  ASSERT_TRUE(a && b);
  store.drop_all();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.take(*a), std::nullopt);
  // An id released by drop_all is answered like any unknown id.
  EXPECT_EQ(store.answer("GET", *b).status, 404);
  // These 10 bytes fit only because drop_all released both earlier texts.
  auto c = store.put(std::string("1234567890"));
  ASSERT_TRUE(c) << "the room is free again";
  // The byte budget is now full at 10 of 10, so even one more byte is refused.
  auto d = store.put(std::string("x"));
  EXPECT_FALSE(d);
  EXPECT_EQ(store.take(*c), "1234567890");
}

TEST(BulkReplies, FullStoreRefusesAndLeavesTheText) {
  struct Case {
    const char* name;
    std::size_t entries, bytes;
    std::vector<std::string> kept;
    std::string refused;
  };
  // "too many bytes": 5 + 4 = 9 of 10 bytes are used, and "12" would make 11. "one text larger
  // than all room": 11 bytes are refused even though the store is empty.
  const Case cases[] = {
      {"too many entries", 2, 1000, {"a", "b"}, "c"},
      {"too many bytes", 10, 10, {"12345", "1234"}, "12"},
      {"one text larger than all room", 10, 10, {}, "12345678901"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;  // outlives the store that asks it the time
    BulkReplies store(limits(c.entries, c.bytes), clock.fn());
    std::vector<std::string> ids;
    for (auto text : c.kept) {
      auto id = store.put(std::move(text));
      ASSERT_TRUE(id);
      ids.push_back(*id);
    }
    std::string refused = c.refused;
    // put takes an rvalue reference. A refused put is expected to leave the caller's string
    // untouched, which the next line checks.
    EXPECT_EQ(store.put(std::move(refused)), std::nullopt);
    EXPECT_EQ(refused, c.refused);
    // Once the first kept text is taken, a retry fits in both filled cases. Freeing an entry
    // admits "c". Freeing 5 bytes leaves 4 + 2 = 6 of 10.
    if (!ids.empty()) {
      EXPECT_EQ(store.take(ids.front()), c.kept.front());
      refused = c.refused;
      EXPECT_EQ(store.put(std::move(refused)).has_value(), c.refused.size() <= c.bytes);
    }
  }
}

TEST(BulkReplies, HandOverKeepsOnlyLargeReplies) {
  FakeClock clock;
  // Room for one entry and 1 GiB, so only the entry count can refuse.
  BulkReplies store(limits(1, std::size_t{1} << 30), clock.fn());
  const std::string small(shell::kBulkReplyThreshold - 1, 'x');
  // Below the threshold, hand_over returns the reply unchanged and stores nothing.
  EXPECT_EQ(store.hand_over(small), small);
  EXPECT_EQ(store.size(), 0u);

  const std::string large(shell::kBulkReplyThreshold, 'y');
  // At the threshold, hand_over returns strict JSON whose string field "bulk" holds the id. The
  // whole text equals bulk_marker of that id.
  std::string marker = store.hand_over(large);
  auto parsed = support::parse_strict(marker);
  ASSERT_TRUE(parsed) << marker;
  ASSERT_TRUE((*parsed)["bulk"].is_string()) << marker;
  EXPECT_EQ(marker, shell::bulk_marker((*parsed)["bulk"].get<std::string>()));
  // The store holds one entry: the next large reply goes to the page as it is.
  const std::string second(shell::kBulkReplyThreshold, 'z');
  EXPECT_EQ(store.hand_over(second), second);
  // The first large reply can still be fetched through the id in its marker.
  EXPECT_EQ(store.take((*parsed)["bulk"].get<std::string>()), large);
}

// What the page makes of a handed-over reply: a kept one is fetched and read as UTF-8; one
// handed over directly becomes a JS string, and must be ASCII.
TEST(BulkReplies, HandOverGivesThePageTheSameValue) {
  // The sample mixes non-ASCII text, characters JSON must escape, a control byte, and the output
  // of utf8_lossy.
  const std::string sample = "标题 \"quoted\" \\ \n\t\x01 " + support::utf8_lossy("\xFF\xC3") + " 😀 \xE2\x80\xA8 end";
  struct Case {
    const char* name;
    std::size_t reply_size;
    std::size_t room;  // entries the store takes
    // Whether hand_over is expected to store the reply rather than pass it to the page.
    bool kept;
  };
  const Case cases[] = {
      {"large", shell::kBulkReplyThreshold * 3, 4, true},
      {"exactly at the threshold", shell::kBulkReplyThreshold, 4, true},
      {"one byte short", shell::kBulkReplyThreshold - 1, 4, false},
      {"small", 200, 4, false},
      {"large, store full", shell::kBulkReplyThreshold * 3, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `bare` is the encoded size of the sample alone. Each padding 'x' adds one byte, so padding
    // with reply_size - bare of them gives exactly reply_size bytes, which the assert confirms.
    const std::size_t bare = shell::encode_reply(true, support::json_string(sample)).size();
    const std::string reply = shell::encode_reply(true, support::json_string(std::string(c.reply_size - bare, 'x') + sample));
    ASSERT_EQ(reply.size(), c.reply_size);
    FakeClock clock;
    // With room 0 every put is refused, so even a large reply goes to the page directly.
    BulkReplies store(limits(c.room, std::size_t{1} << 30), clock.fn());
    const std::string handed = store.hand_over(reply);
    // Whatever hand_over returns, marker or reply, must parse as strict JSON.
    auto page = support::parse_strict(handed);
    ASSERT_TRUE(page) << handed;
    EXPECT_EQ(store.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      auto fetched = store.answer("GET", (*page)["bulk"].get<std::string>());
      EXPECT_EQ(fetched.bytes, reply);
      // The page's value now comes from the fetched bytes.
      page = support::parse_strict(fetched.bytes);
    } else {
      // A reply passed straight through must contain only bytes below 0x80.
      EXPECT_TRUE(std::all_of(handed.begin(), handed.end(), [](unsigned char ch) { return ch < 0x80; }));
    }
    ASSERT_TRUE(page);
    // On both paths the page ends with the same JSON value as the original reply.
    EXPECT_EQ(*page, *support::parse_strict(reply));
  }
}

TEST(BulkReplies, AnswersOnlyOneGetOfALiveId) {
  BulkReplies store;
  std::string text = "[1,2,3]";
  auto id = store.put(std::move(text));
  ASSERT_TRUE(id);
  // Only the exact method "GET" is served. The other methods and lowercase "get" get 405 with an
  // empty body. They do not use up the id, since the GET below still finds it.
  for (const char* method : {"POST", "HEAD", "PUT", "get"}) {
    auto a = store.answer(method, *id);
    EXPECT_EQ(a.status, 405) << method;
    EXPECT_EQ(a.bytes, "");
  }
  auto first = store.answer("GET", *id);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.bytes, "[1,2,3]");
  // The id answered once; an empty id or a path-like id is simply unknown.
  EXPECT_EQ(store.answer("GET", *id).status, 404);
  EXPECT_EQ(store.answer("GET", "").status, 404);
  EXPECT_EQ(store.answer("GET", "../index.html").status, 404);
}

// The id is everything after the reserved prefix and its slash, including any further slashes.
// Without that exact leading "/prefix/" the path is not a reply path. A bare prefix with no slash,
// a missing leading slash, or the prefix deeper in the path all give nullopt.
TEST(BulkReplies, ReservedPathTable) {
  struct Case {
    const char* path;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"/__vantaro_reply__/0123abcd", "0123abcd"},
      {"/__vantaro_reply__/", ""},
      {"/__vantaro_reply__/a/b", "a/b"},  // never an asset: looked up as an id and not found
      {"/__vantaro_reply__", std::nullopt},
      {"__vantaro_reply__/x", std::nullopt},
      {"/index.html", std::nullopt},
      {"/assets/__vantaro_reply__/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::bulk_path_id(c.path), c.id) << c.path;
}

TEST(BulkReplies, PutAndTakeFromManyThreads) {
  BulkReplies store;
  // Eight threads each put 200 texts. After every odd-numbered put, a thread takes back its most
  // recent accepted id.
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string text = std::to_string(t * kEach + i);
        auto id = store.put(std::move(text));
        // Only accepted puts are recorded, since a put may be refused.
        if (id) ids[t].push_back(*id);
        if (i % 2 == 1 && !ids[t].empty()) {
          EXPECT_TRUE(store.take(ids[t].back()).has_value());
          ids[t].pop_back();
        }
      }
    });
  for (auto& th : threads) th.join();
  // Ids from all threads must be distinct. The store's size must equal the number of ids not taken
  // back, so no entry was lost or doubled under concurrent access.
  std::set<std::string> left;
  for (const auto& list : ids) left.insert(list.begin(), list.end());
  EXPECT_EQ(left.size(), store.size());
  for (const auto& id : left) EXPECT_TRUE(store.take(id).has_value());
}

}  // namespace
