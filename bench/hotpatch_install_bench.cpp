// Install of a UI package the size of the built-in UI (its three files, ~298 KB) from a
// loopback server, against the same work done with the bare primitives: one GET into
// memory, SHA-256, strict Ed25519, unpack, rename. Prints the ratio; asserts nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/assets.h"
#include "hotpatch/commands.h"
#include "hotpatch/install.h"
#include "hotpatch_test_support.h"
#include "support/archive.h"
#include "support/crypto.h"
#include "support/hex.h"
#include "support/http.h"

namespace {

namespace fs = std::filesystem;

// Builds the package's entries: a "ui" folder, each built-in asset under "ui" plus its key, and a
// small agent.js. ui_bytes is reset and then summed over the asset bytes only, so agent.js is not
// counted. Any asset that fails to decode throws.
std::vector<ui_package::Entry> built_in_ui_entries(std::size_t& ui_bytes) {
  auto store = config::EmbeddedAssetStore::built_in();
  std::vector<ui_package::Entry> entries{ui_package::folder("ui")};
  ui_bytes = 0;
  for (const auto& asset : store.list_assets()) {
    auto bytes = store.lookup_asset(asset.key);
    if (!bytes) throw std::runtime_error("built-in asset does not decode");
    ui_bytes += bytes->size();
    entries.push_back(ui_package::file("ui" + std::string(asset.key), std::move(*bytes)));
  }
  entries.push_back(ui_package::file("agent.js", "// agent"));
  return entries;
}

// Both packages carry identical entries and differ only in version, each served under its own
// archive name; archive_bytes is taken from the first package alone.
struct Setup {
  testing_support::InstallBench bench;
  std::size_t ui_bytes = 0;
  std::size_t archive_bytes = 0;
  hotpatch::HotpatchManifest a, b;
  bool next_is_b = false;  // kept across the library's repeated runs of the loop

  Setup() {
    auto entries = built_in_ui_entries(ui_bytes);
    auto pa = testing_support::make_test_package("1.0.1", "0.1.0", entries);
    auto pb = testing_support::make_test_package("1.0.2", "0.1.0", entries);
    archive_bytes = pa.archive.size();
    a = bench.serve(pa, "a.tar.gz");
    b = bench.serve(pb, "b.tar.gz");
  }
};

// A function-local static, so the packages are built and served once, on first use, and shared by
// all three benchmarks and by main's printout.
Setup& setup() {
  static Setup s;
  return s;
}

// Two versions in turn, so every install does the whole road (never the "already active"
// shortcut) and prunes the other.
void BM_InstallHotpatch(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = s.bench.install(s.next_is_b ? s.b : s.a);
    s.next_is_b = !s.next_is_b;
    // An error result stops the loop with its message; a result that holds false also stops it, as
    // "not installed".
    if (!r || !*r) {
      state.SkipWithError(r ? "not installed" : r.error().c_str());
      break;
    }
  }
  // Counts the archive once per iteration, so the reported rate is archive bytes per second, not
  // UI bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.archive_bytes));
  state.counters["ui_bytes"] = static_cast<double>(s.ui_bytes);
  state.counters["archive_bytes"] = static_cast<double>(s.archive_bytes);
}

void BM_BarePrimitives(benchmark::State& state) {
  auto& s = setup();
  // Each iteration wipes this folder, unpacks into tmp and renames tmp to done, so the rename's
  // target never exists beforehand.
  fs::path root = s.bench.data() / "bare";
  // The key and the first package's signature are decoded once, outside the timed loop; every bare
  // iteration therefore fetches and checks package a.
  auto key = *support::hex_decode(testing_support::fixture_key().public_hex);
  auto sig = *support::hex_decode(s.a.signature);
  for (auto _ : state) {
    // A new client is created inside the loop, so its set-up is timed with each GET; the body is
    // capped at 64 MiB.
    auto client = support::HttpClient::create({.user_agent = "bench"});
    auto body = client->get_all(s.a.url, 64u << 20);
    if (!body) {
      state.SkipWithError(body.error().c_str());
      break;
    }
    // The digest is computed and discarded; DoNotOptimize keeps the compiler from dropping the
    // work.
    benchmark::DoNotOptimize(support::sha256_hex(*body));
    bool ok = support::ed25519_verify_strict(sig, *body, key);
    fs::remove_all(root);
    fs::create_directories(root / "tmp");
    // Unpacking runs only when the signature verified; a failure still reaches the rename before
    // the loop stops.
    ok = ok && support::unpack_tar_gz_into(*body, root / "tmp");
    fs::rename(root / "tmp", root / "done");
    if (!ok) {
      state.SkipWithError("verify or unpack failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.archive_bytes));
}

// Times the GET alone, which shows how much of the other two figures the loopback transfer takes.
void BM_DownloadOnly(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto client = support::HttpClient::create({.user_agent = "bench"});
    auto body = client->get_all(s.a.url, 64u << 20);
    benchmark::DoNotOptimize(body);
  }
}

// Medians of several repetitions: the loopback and the disk are shared with whatever else runs.
BENCHMARK(BM_InstallHotpatch)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_BarePrimitives)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_DownloadOnly)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly(true);

// Keeps, per run name, the adjusted real time of each run that has iterations; with aggregates
// only, the names carry suffixes such as _median, which main looks up.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.iterations > 0) per_op[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> per_op;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.per_op;
  // Returns the first name with the prefix that ends in _median, or 0 when there is none, as when
  // a benchmark is filtered out; the ratio is printed only when both medians are positive.
  auto find = [&](const std::string& prefix) {
    for (const auto& [name, v] : t)
      if (name.starts_with(prefix) && name.ends_with("_median")) return v;
    return 0.0;
  };
  double install = find("BM_InstallHotpatch"), bare = find("BM_BarePrimitives");
  if (install > 0 && bare > 0)
    std::printf("median install of a %zu-byte UI (%zu-byte archive): %.3f ms; bare primitives %.3f ms; ratio %.2f\n",
                setup().ui_bytes, setup().archive_bytes, install, bare, install / bare);
  benchmark::Shutdown();
  return 0;
}
