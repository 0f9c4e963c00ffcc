#include "app/batches.h"
#include "app/history.h"

#include <algorithm>
#include <fmt/format.h>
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
// Each site keeps its run's whole output; the history file's bound serves here too.
constexpr std::size_t kRecordReadLimit = kHistoryReadLimit;

// One writer at a time within this process: a run's answer and the page's calls meet here.
std::mutex& records_lock() {
  static std::mutex m;
  return m;
}

// Batches with a run under way in this process; their record is not handed over until it ends.
std::set<std::string>& runs_in_flight() {
  static std::set<std::string> ids;
  return ids;
}

std::uint64_t now_millis() { return millis_since_epoch(std::chrono::system_clock::now()); }

support::Result<fs::path> batches_dir(const shell::AppHandle& app) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  return paths->batches_dir;
}

fs::path record_path(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + std::string(kRecordSuffix)); }

support::Result<json> read_record(const fs::path& path) {
  auto text = support::read_state_file(path, kRecordReadLimit);
  if (!text) return fail(text.error());
  if (!*text) return fail("no such record");
  auto value = support::parse_strict(**text);
  if (!value) return fail(value.error());
  if (!value->is_object() || !value->contains("batch") || !(*value)["batch"].is_object()) return fail("not a batch record");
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
  return platform::ProcessIdentity{pid->get<std::uint32_t>(), start->get<std::uint64_t>()};
}

std::uint64_t document_of(const json& record) {
  auto it = record.find("document");
  return it != record.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

enum class Standing { live, pending, orphan };

// Whether the owner still runs the batch: another live process, or this one's current document;
// this process's earlier document with a run still under way waits for it to end.
Standing standing(const json& record, std::string_view id, std::uint64_t document) {
  auto owner = owner_of(record);
  if (!owner) return Standing::orphan;
  if (*owner == platform::self_identity()) {
    if (document_of(record) == document) return Standing::live;
    return runs_in_flight().count(std::string(id)) ? Standing::pending : Standing::orphan;
  }
  return platform::running_process(owner->pid) == owner ? Standing::live : Standing::orphan;
}

struct Found {
  std::string id;
  fs::path path;
};

// Record files by id; names that are not ours (staging files among them) are left alone.
std::vector<Found> list_records(const fs::path& dir) {
  std::vector<Found> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(kRecordSuffix)) continue;
    std::string id = name.substr(0, name.size() - kRecordSuffix.size());
    if (!valid_batch_id(id) || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    found.push_back({std::move(id), it->path()});
  }
  return found;
}

// Takes a batch's run in flight from start to end, even when the run throws.
class InFlight {
 public:
  explicit InFlight(std::string id) : id_(std::move(id)) { runs_in_flight().insert(id_); }
  ~InFlight() {
    std::lock_guard lock(records_lock());
    runs_in_flight().erase(id_);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::string id_;
};

}  // namespace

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
  auto dir = batches_dir(app);
  if (!dir) return fail(dir.error());
  if (auto st = support::create_dirs(*dir); !st) return fail("记不下正在发的这一批: " + st.error());
  auto self = platform::self_identity();
  json record = {{"id", name},
                 {"owner", {{"pid", self.pid}, {"start", self.start_ticks}}},
                 {"document", document},
                 {"batch", header},
                 {"sites", json::object()}};
  std::lock_guard lock(records_lock());
  const fs::path path = record_path(*dir, name);
  if (support::exists(path)) return fail(fmt::format("这一批已经在记了: {}", name));
  if (auto st = write_record(path, record); !st) return fail("记不下正在发的这一批: " + st.error());
  return {};
}

support::Result<RunOutput> opencli_run_for_batch(const shell::AppHandle& app, const BatchTag& tag, std::uint64_t document,
                                                 const std::vector<std::string>& args) {
  auto dir = batches_dir(app);
  if (!dir) return fail(dir.error());
  const fs::path path = record_path(*dir, tag.id);
  std::optional<InFlight> in_flight;
  {
    std::lock_guard lock(records_lock());
    auto record = read_record(path);
    if (!record) return fail(fmt::format("没找到这一批的发布记录，这个平台没有发送: {}", record.error()));
    if (owner_of(*record) != platform::self_identity() || document_of(*record) != document) {
      return fail("这一批的页面已经关闭或重新载入，这个平台没有发送");
    }
    (*record)["sites"][tag.site] = {{"started", true}};
    if (auto st = write_record(path, *record); !st) return fail("记不下正在发的这一批，这个平台没有发送: " + st.error());
    in_flight.emplace(tag.id);
  }
  auto run = opencli_run_blocking(app, args);
  std::lock_guard lock(records_lock());
  // Ended by the program's own exit, the run gave no answer of the platform's: the site stays
  // under way, to be checked on the platform. Gone means the batch was cleared or recorded
  // meanwhile: there is nothing left to fill in.
  auto record = platform::children_ended() ? support::Result<json>(fail("ending")) : read_record(path);
  if (record) {
    json site = {{"started", true}, {"ended", now_millis()}};
    if (run) {
      site["run"] = {{"stdout", run->stdout_text}, {"stderr", run->stderr_text}, {"code", run->code}};
    } else {
      site["error"] = run.error();
    }
    (*record)["sites"][tag.site] = std::move(site);
    // A failed write leaves the site started without an answer: recorded as under way.
    (void)write_record(path, *record);
  }
  return run;
}

support::Result<OrphanBatches> batch_orphans(const shell::AppHandle& app, std::uint64_t document) {
  auto dir = batches_dir(app);
  if (!dir) return fail(dir.error());
  std::lock_guard lock(records_lock());
  std::vector<std::pair<std::uint64_t, json>> orphans;
  std::size_t pending = 0;
  // What the page shows of a batch its window's earlier page still runs.
  json running = json::array();
  for (const auto& f : list_records(*dir)) {
    auto record = read_record(f.path);
    if (!record) {
      // Unreadable: nobody can record it; it is left for a person to look at.
      continue;
    }
    switch (standing(*record, f.id, document)) {
      case Standing::live: break;
      case Standing::pending:
        ++pending;
        running.push_back({{"batch", (*record)["batch"]}, {"sites", record->value("sites", json::object())}});
        break;
      case Standing::orphan: {
        const json& created = (*record)["batch"]["createdAt"];
        const double at = created.is_number() ? created.get<double>() : 0.0;
        json out = {{"batch", (*record)["batch"]}, {"sites", record->value("sites", json::object())}};
        orphans.emplace_back(at > 0 ? static_cast<std::uint64_t>(at) : 0, std::move(out));
        break;
      }
    }
  }
  std::stable_sort(orphans.begin(), orphans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json list = json::array();
  for (auto& [at, r] : orphans) list.push_back(std::move(r));
  return OrphanBatches{support::dump_compact(json{{"records", std::move(list)}, {"pending", pending}, {"running", std::move(running)}})};
}

support::Status batch_drop(const shell::AppHandle& app, std::string_view id) {
  if (!valid_batch_id(id)) return fail(fmt::format("发布批次编号不合规: {}", id));
  auto dir = batches_dir(app);
  if (!dir) return fail(dir.error());
  std::lock_guard lock(records_lock());
  if (auto st = support::remove_file(record_path(*dir, id)); !st) return fail("删不掉这一批的记录: " + st.error());
  return {};
}

void drop_batches_for_clear(const shell::AppHandle& app, std::uint64_t document) {
  auto dir = batches_dir(app);
  if (!dir) return;
  std::lock_guard lock(records_lock());
  for (const auto& f : list_records(*dir)) {
    auto record = read_record(f.path);
    if (record && standing(*record, f.id, document) == Standing::live) continue;
    (void)support::remove_file(f.path);
  }
}

}  // namespace app
