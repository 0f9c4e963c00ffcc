// Page commands that move large data, against the floor of the same work done bare:
//   opencli_run of a child writing 1, 10 and 100 MiB, against running that child with
//   g_spawn_sync and nothing else;
//   history_read of 10^3 to 10^6 lines (~430 bytes each), against reading the file.
// The command's answer goes the way the shell sends it: built where the answer is made; a
// short one is turned into a JSC string on the main loop, a large one waits in the reply
// store, the main loop makes the JSC string of its marker and then streams the bytes from
// a memory stream in 8 KiB reads, as the app scheme hands them to the page. A 2 ms timer on the main loop measures
// the longest stall while each command runs. Rounds run round-robin; medians are printed.
// Nothing is asserted.
//   commands_bench [--rounds N] [--only cli|history]
#include <gio/gio.h>
#include <glib.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/login.h"
#include "child_helpers.h"
#include "fake_app.h"
#include "runtime/cli_env.h"
#include "runtime/paths.h"
#include "shell/bridge.h"
#include "shell/bulk_replies.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The longest gap between ticks of a 2 ms timer on the main loop, minus its period.
struct StallMeter {
  Clock::time_point last = Clock::now();
  double worst = 0;
  guint id = 0;
  void start() {
    last = Clock::now();
    worst = 0;
    id = g_timeout_add(2, +[](gpointer p) -> gboolean {
      auto* m = static_cast<StallMeter*>(p);
      auto now = Clock::now();
      m->worst = std::max(m->worst, std::chrono::duration<double, std::milli>(now - m->last).count() - 2.0);
      m->last = now;
      return G_SOURCE_CONTINUE;
    }, this);
  }
  double stop() {
    g_source_remove(id);
    return std::max(0.0, std::max(worst, ms_since(last) - 2.0));
  }
};

void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer d) -> gboolean {
    (*static_cast<std::function<void()>*>(d))();
    return G_SOURCE_REMOVE;
  }, heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

struct Result {
  double ms = 0;
  double stall = 0;
  double convert = 0;  // the main loop's share: the finished text (or its marker) to a JSC string
  std::size_t answer_chars = 0;
  bool ok = false;
};

// Reads the stream to its end in 8 KiB asynchronous reads, then quits the loop.
struct StreamReader {
  GInputStream* stream;
  GMainLoop* loop;
  char buffer[8192];
  static void next(StreamReader* reader) {
    g_input_stream_read_async(reader->stream, reader->buffer, sizeof reader->buffer, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer p) {
          auto* r = static_cast<StreamReader*>(p);
          if (g_input_stream_read_finish(G_INPUT_STREAM(source), res, nullptr) > 0) return next(r);
          g_object_unref(r->stream);
          g_main_loop_quit(r->loop);
          delete r;
        }, reader);
  }
};

// One command through the dispatcher, answered the way the shell answers the page.
Result run_command(shell::AppHandle& app, JSCContext* js, shell::BulkReplies& bulk, const std::string& command, support::json args) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Result r;
  StallMeter meter;
  meter.start();
  auto t0 = Clock::now();
  shell::Invoke call;
  call.command = command;
  call.payload = std::move(args);
  call.window_label = "main";
  call.page_url = "app://localhost/index.html";
  call.responder = shell::Responder([&, loop](bool ok, std::string json_text) {
    std::string reply_text = shell::encode_reply(ok, std::move(json_text));
    r.answer_chars = reply_text.size();
    auto* text = new std::string(bulk.hand_over(std::move(reply_text)));
    GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    post_to_main([&, loop, bytes, ok] {
      auto c0 = Clock::now();
      JSCValue* v = jsc_value_new_string_from_bytes(js, bytes);
      r.convert = ms_since(c0);
      std::string marker(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), g_bytes_get_size(bytes));
      g_bytes_unref(bytes);
      r.ok = ok;
      g_object_unref(v);
      if (marker != shell::bulk_marker(marker.substr(std::min<std::size_t>(9, marker.size()), 32))) return g_main_loop_quit(loop);
      auto answer = bulk.answer("GET", marker.substr(9, 32));
      auto* held = new std::string(std::move(answer.bytes));
      GBytes* body = g_bytes_new_with_free_func(held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
      g_bytes_unref(body);
      StreamReader::next(new StreamReader{stream, loop, {}});
    });
  });
  post_to_main([&] {
    if (!app::dispatch_command(app, std::move(call))) g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  r.ms = ms_since(t0);
  r.stall = meter.stop();
  g_main_loop_unref(loop);
  (void)js;
  return r;
}

struct Bench {
  testing_support::TempDir data;
  testing_support::FakeApp app{data.path()};
  runtime::RuntimePaths paths = runtime::paths_under(data.path());
  JSCContext* js = jsc_context_new();
  shell::BulkReplies bulk;
  Bench() { app.states().manage(std::make_shared<app::ActiveLogin>()); }
};

// The floor of a CLI run: the same child, its output read to the end by g_spawn_sync.
double bare_child_ms(const Bench& b, const std::vector<std::string>& args) {
  auto cmd = platform::Command{};
  cmd.program = b.paths.bun_exe.string();
  cmd.args.push_back(b.paths.cli_entry.string());
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  runtime::configure_cli_env(cmd, b.paths);
  std::vector<char*> argv{cmd.program.data()};
  for (auto& a : cmd.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (auto& [k, v] : cmd.env) envp = g_environ_setenv(envp, k.c_str(), v.c_str(), TRUE);
  auto t0 = Clock::now();
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, nullptr);
  double ms = ms_since(t0);
  g_free(out);
  g_free(err);
  g_strfreev(envp);
  return ms;
}

void cli_bench(int rounds) {
  Bench b;
  // JSON-like lines with quotes and some CJK text, the kind of output the CLI writes.
  testing_support::install_python_bun(b.paths.bun_exe);
  testing_support::write_text(b.paths.cli_entry,
      "import sys\n"
      "n = int(sys.argv[1])\n"
      "line = ('{\"title\":\"\\u6807\\u9898 %s\",\"ok\":true,\"link\":\"https://example.invalid/p\"}\\n' % ('x' * 40)).encode()\n"
      "chunk = line * (65536 // len(line) + 1)\n"
      "out = sys.stdout.buffer\n"
      "while n > 0:\n"
      "    part = chunk[:n]\n"
      "    out.write(part)\n"
      "    n -= len(part)\n");
  std::printf("opencli_run: child writing N MiB to stdout, against the bare child (g_spawn_sync), %d rounds\n", rounds);
  for (int mib : {1, 10, 100}) {
    std::vector<std::string> args{std::to_string(mib << 20)};
    std::vector<double> ours, bare, stalls, converts;
    std::size_t chars = 0;
    for (int i = 0; i < rounds; ++i) {
      bare.push_back(bare_child_ms(b, args));
      auto r = run_command(b.app, b.js, b.bulk, "opencli_run", support::json{{"args", args}});
      if (!r.ok) std::printf("  opencli_run failed\n");
      ours.push_back(r.ms);
      stalls.push_back(r.stall);
      converts.push_back(r.convert);
      chars = r.answer_chars;
    }
    std::printf("  %3d MiB: opencli_run %8.1f ms, bare child %8.1f ms, ratio %5.2fx; main-loop stall median %6.1f ms, max %6.1f ms; JSC string %6.1f ms (reply %zu bytes)\n",
                mib, median(ours), median(bare), median(ours) / median(bare), median(stalls),
                *std::max_element(stalls.begin(), stalls.end()), median(converts), chars);
    std::fflush(stdout);
  }
}

double direct_read_ms(const fs::path& file) {
  auto t0 = Clock::now();
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(fs::file_size(file)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return ms_since(t0);
}

void history_bench(int rounds) {
  std::printf("history_read of N lines (~430 bytes each), against reading the file directly, %d rounds\n", rounds);
  for (int lines : {1000, 10000, 100000, 1000000}) {
    Bench b;
    {
      std::ofstream out(b.paths.history_file, std::ios::binary);
      for (int i = 0; i < lines; ++i) {
        out << R"({"id":")" << 1700000000000LL + i << R"(","at":)" << 1700000000000LL + i
            << R"(,"from":"app","kind":"note","title":"标题 )" << i
            << R"(","results":[{"site":"douyin","ok":true,"message":"已发布","link":"https://example.invalid/a"},)"
            << R"({"site":"weibo","ok":false,"message":"登录已过期，请重新登录后再试","link":""},)"
            << R"({"site":"xiaohongshu","ok":true,"message":"已发布","link":"https://example.invalid/b/c"}]})" << '\n';
      }
    }
    const int n = lines >= 1000000 ? std::max(9, rounds / 2) : rounds;
    std::vector<double> ours, bare, stalls;
    for (int i = 0; i < n; ++i) {
      bare.push_back(direct_read_ms(b.paths.history_file));
      auto r = run_command(b.app, b.js, b.bulk, "history_read", support::json::object());
      if (!r.ok) std::printf("  history_read failed\n");
      ours.push_back(r.ms);
      stalls.push_back(r.stall);
    }
    std::printf("  %7d lines (%6.1f MB): history_read %8.1f ms, direct read %7.1f ms, ratio %5.2fx; main-loop stall median %6.1f ms, max %6.1f ms\n",
                lines, static_cast<double>(fs::file_size(b.paths.history_file)) / 1e6, median(ours), median(bare), median(ours) / median(bare),
                median(stalls), *std::max_element(stalls.begin(), stalls.end()));
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(9, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
  }
  if (only.empty() || only == "cli") cli_bench(rounds);
  if (only.empty() || only == "history") history_bench(rounds);
}
