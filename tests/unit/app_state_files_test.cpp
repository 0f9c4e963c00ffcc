// The program's own state files, each read through the command or helper that reads it, with
// something other than the file it wrote at the name: every reader answers at once, with its
// own answer for an unreadable file, and never reads through a link or out of a device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "app/compose.h"
#include "app/history.h"
#include "hotpatch/commands.h"
#include "hotpatch/versions.h"
#include "runtime/paths.h"
#include "runtime/settings.h"
#include "runtime/status.h"
#include "fake_app.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeApp;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

struct Reader {
  const char* file;       // relative to the data folder
  std::size_t limit;      // the reader's bound
  std::string content;    // what the program would have written there
  std::string written;    // what the reader answers for that content
  std::string unreadable; // what it answers for anything it must not read
  std::function<std::string(FakeApp&)> read;
  bool reads_a_link_to_a_file = false;  // a user's own file, which may be kept as a link
  bool from_end = false;  // reads what it needs from the end: a file past its bound is no error
};

std::string summary(const std::string& text) {
  // An oversized read that got through must not flood the failure message.
  return text.size() > 64 ? fmt::format("{} bytes", text.size()) : text;
}

const Reader kReaders[] = {
    {"history.jsonl", app::kHistoryReadLimit, "{\"id\":\"1\"}\n", "text:{\"id\":\"1\"}\n", "error",
     [](FakeApp& app) {
       auto text = app::history_read(app);
       if (!text) return std::string(text.error().starts_with("读发布记录失败: ") ? "error" : "other error: " + text.error());
       return "text:" + summary(*text);
     },
     false, true},
    {"settings.json", runtime::kSettingsReadLimit, "{\"browserForeground\": true}", "true", "false",
     [](FakeApp& app) {
       auto paths = runtime::runtime_paths(app);
       return std::string(paths && runtime::read_browser_foreground(*paths) ? "true" : "false");
     },
     true},
    {"runtime/installed.json", runtime::kInstalledReadLimit, "{\"bunVersion\": \"1.3.14\", \"opencliVersion\": \"2.0.0\"}",
     "1.3.14/2.0.0", "/",
     [](FakeApp& app) {
       auto paths = runtime::runtime_paths(app);
       if (!paths) return std::string("no paths");
       auto inst = runtime::read_installed(paths->installed_file);
       return inst.bun_version + "/" + inst.opencli_version;
     }},
    {"hotpatch/current.json", hotpatch::kCurrentReadLimit, "{\"version\":\"0.2.0\"}", "0.2.0", "none",
     [](FakeApp& app) { return hotpatch::read_current_version(app).value_or("none"); }},
    {"hotpatch/webstate.json", hotpatch::kWebstateLimit, "saved page state", "text:saved page state", "null",
     [](FakeApp& app) {
       auto text = hotpatch::import_webstate(app);
       if (!text) return "error: " + text.error();
       return *text ? "text:" + summary(**text) : std::string("null");
     }},
    {"compose.json", app::kComposeMaxBytes, "{\"title\":\"t\"}", "value:{\"title\":\"t\"}", "error",
     [](FakeApp& app) {
       auto kept = app::compose_read(app);
       if (!kept) return std::string(kept.error().starts_with("读上次没写完的内容失败: ") ? "error" : "other error: " + kept.error());
       return "value:" + summary(support::dump_compact((*kept)["value"]));
     }},
};

// The reader's answer, or why there was none: it runs in a child process, so that a read that
// hangs or never ends is ended here and reported instead of stopping the test run.
std::string answer_in_child(const Reader& r, const fs::path& data) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    FakeApp app(data);
    std::string answer = r.read(app);
    std::size_t at = 0;
    while (at < answer.size()) {
      ssize_t n = ::write(out[1], answer.data() + at, answer.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  bool ended = false;
  // A guard against a hang, not a measure of speed: a read takes milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) ended = true;
    else answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (!ended) {
    ::kill(pid, SIGKILL);
    answer = "no answer within 10 s";
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) answer = "the reader crashed";
  return answer;
}

struct Shape {
  const char* name;
  // Puts something at `at`; `outside` is a folder for whatever a link points to.
  std::function<void(const Reader&, const fs::path& at, const fs::path& outside)> plant;
  bool readable;  // the reader must give what `content` gives
  bool link_to_a_file = false;
  bool past_bound = false;
};

const Shape kShapes[] = {
    {"the file as written", [](const Reader& r, const fs::path& at, const fs::path&) { write_text(at, r.content); }, true},
    {"a FIFO nobody writes to", [](const Reader&, const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
     false},
    {"a link to /dev/zero", [](const Reader&, const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); }, false},
    {"a link to a file holding what the program writes",
     [](const Reader& r, const fs::path& at, const fs::path& outside) {
       write_text(outside / "elsewhere", r.content);
       fs::create_symlink(outside / "elsewhere", at);
     },
     false, true},
    {"a folder", [](const Reader&, const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
    {"a regular file one byte past the bound",
     [](const Reader& r, const fs::path& at, const fs::path&) {
       // Small bounds: padded with spaces, which JSON allows after the value. Large ones: a
       // hole of NUL bytes, which costs no disk.
       if (r.limit <= (std::size_t{1} << 20)) {
         write_text(at, r.content + std::string(r.limit + 1 - r.content.size(), ' '));
       } else {
         write_text(at, r.content);
         ASSERT_EQ(::truncate(at.c_str(), static_cast<off_t>(r.limit + 1)), 0);
       }
     },
     false, false, true},
};

TEST(StateFiles, AnythingButTheRegularFileIsUnreadableAndAnsweredAtOnce) {
  for (const auto& r : kReaders) {
    for (const auto& shape : kShapes) {
      TempDir data, outside;
      fs::path at = data / r.file;
      fs::create_directories(at.parent_path());
      shape.plant(r, at, outside.path());
      const bool readable =
          shape.readable || (shape.link_to_a_file && r.reads_a_link_to_a_file) || (shape.past_bound && r.from_end);
      EXPECT_EQ(answer_in_child(r, data.path()), readable ? r.written : r.unreadable) << r.file << ", " << shape.name;
      if (fs::exists(outside / "elsewhere")) {
        EXPECT_EQ(read_text(outside / "elsewhere"), r.content) << r.file << ", " << shape.name;
      }
    }
  }
}

// The history's missing file is no error, also when the data folder itself is missing or
// cannot be a folder; a dangling link is not a missing file.
TEST(StateFiles, HistoryTellsAMissingFileFromALink) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& root)> data;  // the data folder to use
    std::string answer;
  };
  const Case cases[] = {
      {"no file", [](const fs::path& root) { return root; }, "text:"},
      {"no data folder", [](const fs::path& root) { return root / "missing"; }, "text:"},
      {"the data folder's place is a file",
       [](const fs::path& root) {
         write_text(root / "file", "x");
         return root / "file";
       },
       "text:"},
      {"a dangling link",
       [](const fs::path& root) {
         fs::create_symlink(root / "nowhere", root / "history.jsonl");
         return root;
       },
       "error"},
  };
  for (const auto& c : cases) {
    TempDir root;
    EXPECT_EQ(answer_in_child(kReaders[0], c.data(root.path())), c.answer) << c.name;
  }
}

TEST(StateFiles, PageStateThatCouldNotBeReadBackIsNotSaved) {
  TempDir data;
  FakeApp app(data.path());
  ASSERT_TRUE(hotpatch::export_webstate(app, "kept"));
  auto st = hotpatch::export_webstate(app, std::string(hotpatch::kWebstateLimit + 1, 'x'));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), fmt::format("write webstate: page state is larger than {} bytes", hotpatch::kWebstateLimit));
  EXPECT_EQ(read_text(data / "hotpatch/webstate.json"), "kept");
  ASSERT_TRUE(hotpatch::export_webstate(app, std::string(hotpatch::kWebstateLimit, 'x')));
  auto back = hotpatch::import_webstate(app);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->size(), hotpatch::kWebstateLimit);
}

}  // namespace
