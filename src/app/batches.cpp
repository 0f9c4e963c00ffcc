#include "app/batches.h"
#include "app/history.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/process.h"
#include "platform/process_identity.h"
#include "runtime/paths.h"
#include "support/fs.h"

namespace app {

namespace fs = std::filesystem;
using support::fail;
using support::json;

namespace {

constexpr std::string_view kRecordSuffix = ".json";
constexpr std::string_view kClearedSuffix = ".cleared";
constexpr std::string_view kUnreadableSuffix = ".unreadable";
// Records older versions wrote held whole outputs; they are still read.
constexpr std::size_t kRecordReadLimit = kHistoryReadLimit;
// The header is the page's; it names the batch and its sites, no more.
constexpr std::size_t kHeaderLimit = std::size_t{1} << 20;
// What one ended site may add: two kept streams, each escaped at worst six bytes a byte.
constexpr std::size_t kSiteEntryBound = 2 * 6 * kKeptStreamBytes + (std::size_t{64} << 10);

// One writer at a time within this process: a run's answer and the page's calls meet here.
std::mutex& records_lock() {
  static std::mutex m;
  return m;
}

// The records this process owns by their file, as last written: its own runs never read them
// back, so a file spoilt on disk does not stop the next site.
std::map<fs::path, json>& own_records() {
  static std::map<fs::path, json> records;
  return records;
}

// Records of batches with a run under way in this process; not handed over until it ends.
std::set<fs::path>& runs_in_flight() {
  static std::set<fs::path> records;
  return records;
}

// Told each time a run has stored its answer and left runs_in_flight.
std::condition_variable& run_ended() {
  static std::condition_variable cv;
  return cv;
}

std::uint64_t now_millis() { return millis_since_epoch(std::chrono::system_clock::now()); }

fs::path record_path(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + std::string(kRecordSuffix)); }
fs::path cleared_path(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + std::string(kClearedSuffix)); }

support::Result<json> read_record(const fs::path& path, std::string_view id) {
  auto text = support::read_state_file(path, kRecordReadLimit);
  if (!text) return fail(text.error());
  if (!*text) return fail("no such record");
  auto value = support::parse_strict(**text);
  if (!value) return fail(value.error());
  if (!value->is_object() || !value->contains("batch") || !(*value)["batch"].is_object()) return fail("not a batch record");
  // Recorded and let go of under the file's name: the ids inside must be that name.
  const json& rec = *value;
  auto own = rec.find("id");
  auto inner = rec.at("batch").find("id");
  if (own == rec.end() || *own != id || inner == rec.at("batch").end() || *inner != id) return fail("its ids do not match its name");
  return value;
}

support::Status write_record(const fs::path& path, const json& record) {
  return support::write_file_atomic(path, support::dump_compact(record), 0600);
}

std::optional<platform::ProcessIdentity> owner_of(const json& record) {
  auto it = record.find("owner");
  if (it == record.end() || !it->is_object()) return std::nullopt;
  auto pid = it->find("pid");
  auto start = it->find("start");
  if (pid == it->end() || start == it->end() || !pid->is_number_unsigned() || !start->is_number_unsigned()) return std::nullopt;
  if (pid->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  return platform::ProcessIdentity{pid->get<std::uint32_t>(), start->get<std::uint64_t>()};
}

std::uint64_t document_of(const json& record) {
  auto it = record.find("document");
  return it != record.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// The header's start time for ordering; a number out of range, or none, sorts first.
std::uint64_t created_at(const json& header) {
  auto it = header.find("createdAt");
  if (it == header.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (!it->is_number_float()) return 0;
  const double at = it->get<double>();
  if (!(at > 0)) return 0;
  if (at >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(at);
}

// What the page is handed of a record: the header as written and its sites.
json shown(const json& record) {
  auto sites = record.find("sites");
  return {{"batch", record.at("batch")}, {"sites", sites != record.end() && sites->is_object() ? *sites : json::object()}};
}

enum class Standing { live, pending, orphan };

// Whether the owner still runs the batch: another live process, or this one's current document;
// this process's earlier document with a run still under way waits for it to end.
Standing standing(const json& record, const fs::path& path, std::uint64_t document) {
  auto owner = owner_of(record);
  if (!owner) return Standing::orphan;
  if (*owner == platform::self_identity()) {
    if (document_of(record) == document) return Standing::live;
    return runs_in_flight().count(path) ? Standing::pending : Standing::orphan;
  }
  return platform::running_process(owner->pid) == owner ? Standing::live : Standing::orphan;
}

struct Found {
  std::string id;
  fs::path path;
};

// Files of the folder whose names are <id><suffix>, by id; names that are not ours are left alone.
std::vector<Found> list_named(const fs::path& dir, std::string_view suffix) {
  std::vector<Found> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(suffix)) continue;
    std::string id = name.substr(0, name.size() - suffix.size());
    if (!valid_batch_id(id) || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    found.push_back({std::move(id), it->path()});
  }
  return found;
}

// Takes a batch's run in flight from start to end, even when the run throws.
class InFlight {
 public:
  explicit InFlight(fs::path record) : record_(std::move(record)) { runs_in_flight().insert(record_); }
  ~InFlight() {
    std::lock_guard lock(records_lock());
    runs_in_flight().erase(record_);
    run_ended().notify_all();
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  fs::path record_;
};

// A record and its mark go together; this process forgets its copy.
void let_go(const fs::path& dir, const std::string& id) {
  (void)support::remove_file(record_path(dir, id));
  (void)support::remove_file(cleared_path(dir, id));
  own_records().erase(record_path(dir, id));
}

// A failure the left-out part reported stays visible to the page's reading of the run.
bool reports_failure(std::string_view text) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto starts_nocase = [&](std::string_view s, std::string_view word) {
    if (s.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (lower(s[i]) != word[i]) return false;
    return true;
  };
  auto skip_ws = [&](std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
  };
  for (std::size_t at = 0; (at = text.find('"', at)) != std::string_view::npos; ++at) {
    if (!starts_nocase(text.substr(at + 1), "status\"")) continue;
    std::size_t p = skip_ws(at + 8);
    if (p >= text.size() || text[p] != ':') continue;
    p = skip_ws(p + 1);
    if (p >= text.size() || text[p] != '"') continue;
    auto rest = text.substr(p + 1);
    if (starts_nocase(rest, "failed\"") || starts_nocase(rest, "error\"")) return true;
  }
  return false;
}

}  // namespace

std::string kept_stream(std::string_view text) {
  if (text.size() <= kKeptStreamBytes) return std::string(text);
  std::size_t from = text.size() - kKeptStreamBytes;
  // Starts on a whole character.
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  const std::string_view left_out = text.substr(0, from);
  std::string kept = fmt::format("[前面 {} 字节没有留下{}]\n", from, reports_failure(left_out) ? R"(，其中有 "status":"failed")" : "");
  kept.append(text.substr(from));
  return kept;
}

bool valid_batch_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

support::Result<BatchTag> batch_tag_from_json(const json& v) {
  if (!v.is_object()) return fail(support::type_mismatch(v, "a map"));
  auto id = v.find("id");
  auto site = v.find("site");
  if (id == v.end() || !id->is_string()) return fail("missing batch id");
  if (site == v.end() || !site->is_string()) return fail("missing site");
  if (!valid_batch_id(id->get<std::string>())) return fail(fmt::format("发布批次编号不合规: {}", id->get<std::string>()));
  return BatchTag{id->get<std::string>(), site->get<std::string>()};
}

support::Status batch_begin(const shell::AppHandle& app, const json& header, std::uint64_t document) {
  auto id = header.find("id");
  if (!header.is_object() || id == header.end() || !id->is_string()) return fail("发布批次没有编号");
  const std::string name = id->get<std::string>();
  if (!valid_batch_id(name)) return fail(fmt::format("发布批次编号不合规: {}", name));
  if (support::dump_compact(header).size() > kHeaderLimit) return fail(fmt::format("记不下正在发的这一批: 它的说明超过 {} 字节", kHeaderLimit));
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  const fs::path& dir = paths->batches_dir;
  if (auto st = support::create_dirs(dir); !st) return fail("记不下正在发的这一批: " + st.error());
  auto self = platform::self_identity();
  json record = {{"id", name},
                 {"owner", {{"pid", self.pid}, {"start", self.start_ticks}}},
                 {"document", document},
                 {"batch", header},
                 {"sites", json::object()}};
  std::lock_guard lock(records_lock());
  const fs::path path = record_path(dir, name);
  if (own_records().count(path) || support::exists(path)) return fail(fmt::format("这一批已经在记了: {}", name));
  if (auto st = write_record(path, record); !st) return fail("记不下正在发的这一批: " + st.error());
  own_records()[path] = std::move(record);
  return {};
}

namespace {

constexpr const char* kPageGone = "这一批的页面已经关闭或重新载入，这个平台没有发送";
constexpr const char* kNoRecord = "没找到这一批的发布记录，这个平台没有发送: no such record";

// This document's own record of the batch, still on disk; a refusal names why the site is not sent.
support::Result<json*> own_record(const fs::path& dir, const std::string& id, std::uint64_t document) {
  const fs::path path = record_path(dir, id);
  auto it = own_records().find(path);
  if (it == own_records().end()) return fail(support::exists(path) ? kPageGone : kNoRecord);
  if (document_of(it->second) != document) return fail(kPageGone);
  // Gone means the batch was cleared or recorded meanwhile.
  if (!support::exists(path)) {
    own_records().erase(it);
    return fail(kNoRecord);
  }
  return &it->second;
}

// Writes the record with the site's new entry; the copy changes only once the file has.
support::Status store_site(const fs::path& dir, const std::string& id, json& record, const std::string& site, json entry) {
  json next = record;
  next["sites"][site] = std::move(entry);
  if (auto st = write_record(record_path(dir, id), next); !st) return st;
  record = std::move(next);
  return {};
}

}  // namespace

support::Result<RunOutput> opencli_run_for_batch(const shell::AppHandle& app, const BatchTag& tag, std::uint64_t document,
                                                 const std::vector<std::string>& args) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  const fs::path& dir = paths->batches_dir;
  std::optional<InFlight> in_flight;
  {
    std::lock_guard lock(records_lock());
    auto record = own_record(dir, tag.id, document);
    if (!record) return fail(record.error());
    // Room for this site's answer is made sure of before the CLI starts.
    if (support::dump_compact(**record).size() + kSiteEntryBound > kRecordWriteLimit) {
      return fail(fmt::format("记不下正在发的这一批，这个平台没有发送: 记录超过 {} 字节", kRecordWriteLimit));
    }
    if (auto st = store_site(dir, tag.id, **record, tag.site, {{"started", true}}); !st) {
      return fail("记不下正在发的这一批，这个平台没有发送: " + st.error());
    }
    in_flight.emplace(record_path(dir, tag.id));
  }
  bool started = false;
  auto run = opencli_run_blocking(app, args, cli_run_time_limit(), &started);
  std::lock_guard lock(records_lock());
  auto it = own_records().find(record_path(dir, tag.id));
  // Gone means the batch was cleared or recorded meanwhile: there is nothing left to fill in.
  if (it == own_records().end() || !support::exists(record_path(dir, tag.id))) return run;
  json& record = it->second;
  if (!run && !started && platform::children_ended()) {
    // Refused because the exit had begun: nothing reached the platform.
    json next = record;
    next["sites"].erase(tag.site);
    if (write_record(record_path(dir, tag.id), next)) record = std::move(next);
    return run;
  }
  // Ended by the program's own exit, the run gave no answer of the platform's: the site stays
  // under way, to be checked on the platform.
  if ((run && run->ended_at_exit) || (!run && started && platform::children_ended())) return run;
  json site = {{"started", true}, {"ended", now_millis()}};
  if (run) {
    site["run"] = {{"stdout", kept_stream(run->stdout_text)}, {"stderr", kept_stream(run->stderr_text)}, {"code", run->code}};
  } else {
    site["error"] = run.error().substr(0, 4096);
  }
  // A failed write leaves the site started without an answer: recorded as under way.
  (void)store_site(dir, tag.id, record, tag.site, std::move(site));
  return run;
}

support::Status batch_site_failed(const shell::AppHandle& app, const BatchTag& tag, std::uint64_t document, std::string message) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  if (message.size() > 4096) message.resize(4096);
  std::lock_guard lock(records_lock());
  auto record = own_record(paths->batches_dir, tag.id, document);
  if (!record) return fail(record.error());
  json entry = {{"ended", now_millis()}, {"outcome", {{"ok", false}, {"message", std::move(message)}}}};
  if (auto st = store_site(paths->batches_dir, tag.id, **record, tag.site, std::move(entry)); !st) {
    return fail("记不下正在发的这一批: " + st.error());
  }
  return {};
}

support::Result<OrphanBatches> batch_orphans(const shell::AppHandle& app, std::uint64_t document) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  const fs::path& dir = paths->batches_dir;
  auto held = take_history_lock(*paths);
  if (!held) return fail("读不了没记完的批次: " + held.error());
  std::lock_guard lock(records_lock());
  std::vector<std::pair<std::uint64_t, json>> orphans;
  std::size_t pending = 0;
  // What the page shows of a batch its window's earlier page still runs.
  json running = json::array();
  for (const auto& f : list_named(dir, kRecordSuffix)) {
    auto record = read_record(f.path, f.id);
    if (!record) {
      // Nobody can record it: it is set aside once for a person to look at, and said so.
      fs::path aside = f.path;
      aside += kUnreadableSuffix;
      std::error_code ec;
      fs::rename(f.path, aside, ec);
      std::fprintf(stderr, "发布记录 %s 读不出来（%s），已放到 %s\n", f.path.filename().c_str(), record.error().c_str(),
                   aside.filename().c_str());
      continue;
    }
    switch (standing(*record, f.path, document)) {
      case Standing::live: break;
      case Standing::pending:
        ++pending;
        running.push_back(shown(*record));
        break;
      case Standing::orphan: {
        if (support::exists(cleared_path(dir, f.id))) {
          let_go(dir, f.id);
          break;
        }
        orphans.emplace_back(created_at(record->at("batch")), shown(*record));
        break;
      }
    }
  }
  std::stable_sort(orphans.begin(), orphans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json list = json::array();
  for (auto& [at, r] : orphans) list.push_back(std::move(r));
  return OrphanBatches{support::dump_compact(json{{"records", std::move(list)}, {"pending", pending}, {"running", std::move(running)}})};
}

support::Status history_append_for_batch(const shell::AppHandle& app, std::string line, const std::string& id) {
  if (!valid_batch_id(id)) return fail(fmt::format("发布批次编号不合规: {}", id));
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  auto held = take_history_lock(*paths);
  if (!held) return fail("打开发布记录失败: " + held.error());
  const fs::path& dir = paths->batches_dir;
  if (!support::exists(cleared_path(dir, id))) {
    if (auto st = history_append_locked(*paths, std::move(line)); !st) return st;
  }
  std::lock_guard lock(records_lock());
  let_go(dir, id);
  return {};
}

support::Status batch_drop(const shell::AppHandle& app, std::string_view id) {
  if (!valid_batch_id(id)) return fail(fmt::format("发布批次编号不合规: {}", id));
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  std::lock_guard lock(records_lock());
  if (auto st = support::remove_file(record_path(paths->batches_dir, id)); !st) return fail("删不掉这一批的记录: " + st.error());
  let_go(paths->batches_dir, std::string(id));
  return {};
}

support::Status clear_history_and_batches(const shell::AppHandle& app, std::uint64_t document) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  auto held = take_history_lock(*paths);
  if (!held) return fail("清空发布记录失败: " + held.error());
  auto st = history_clear(app);
  // What waited to be recorded is cleared too; batches still running stay theirs, marked so
  // that no path writes them later.
  if (!st) return st;
  const fs::path& dir = paths->batches_dir;
  std::lock_guard lock(records_lock());
  for (const auto& f : list_named(dir, kRecordSuffix)) {
    auto record = read_record(f.path, f.id);
    if (record && standing(*record, f.path, document) == Standing::live) {
      (void)support::write_file_atomic(cleared_path(dir, f.id), "", 0600);
      continue;
    }
    let_go(dir, f.id);
  }
  for (const auto& f : list_named(dir, kClearedSuffix)) {
    if (!support::exists(record_path(dir, f.id))) (void)support::remove_file(f.path);
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().ends_with(std::string(kRecordSuffix) + std::string(kUnreadableSuffix))) {
      (void)support::remove_file(it->path());
    }
  }
  return {};
}

void wait_for_batch_runs(std::chrono::milliseconds most) {
  std::unique_lock lock(records_lock());
  run_ended().wait_for(lock, most, [] { return runs_in_flight().empty(); });
}

void sweep_leftovers(const shell::AppHandle& app) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return;
  // Alive, or another process with the number now: its file may still be written.
  auto gone = [](std::uint32_t pid) { return !platform::running_process(pid); };
  auto sweep = [&](const fs::path& dir, auto&& target_of) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      auto target = target_of(name);
      if (!target) continue;
      auto owner = support::staging_owner(name, *target);
      if (owner && gone(*owner) && !it->is_symlink(ec)) (void)support::remove_file(it->path());
    }
  };
  const std::string compose = paths->compose_file.filename().string();
  sweep(paths->compose_file.parent_path(), [&](const std::string&) { return std::optional<std::string>(compose); });
  sweep(paths->batches_dir, [](const std::string& name) -> std::optional<std::string> {
    auto at = name.find(kRecordSuffix);
    if (at == std::string::npos) at = name.find(kClearedSuffix);
    if (at == std::string::npos) return std::nullopt;
    auto dot = name.find('.', at + 1);
    return dot == std::string::npos ? std::nullopt : std::optional<std::string>(name.substr(0, dot));
  });
}

}  // namespace app
