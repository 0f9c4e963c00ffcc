#include "app/compose.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/process_identity.h"
#include "runtime/paths.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace app {

using support::fail;
using support::json;

namespace {

constexpr const char* kReadFailed = "读上次没写完的内容失败: ";
constexpr const char* kWriteFailed = "保存正在写的内容失败: ";
constexpr const char* kKeeperKey = "keeper";

std::string too_large(std::uintmax_t bytes) {
  return fmt::format("内容有 {} 字节，超过了 {} 字节的上限", bytes, kComposeMaxBytes);
}

struct Stored {
  bool present = false;
  json value;  // the kept object as written, keeper included
};

Stored stored_value(const std::filesystem::path& file) {
  auto read = support::read_state_file(file, kComposeMaxBytes);
  if (!read || !*read) return {};
  auto value = support::parse_strict(**read);
  return {true, value ? std::move(*value) : json(nullptr)};
}

struct Keeper {
  platform::ProcessIdentity process;
  ComposeWriter writer;
};

std::optional<Keeper> keeper_of(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(kKeeperKey);
  if (it == value.end() || !it->is_object()) return std::nullopt;
  const json& k = *it;
  auto number = [&](const char* key) -> std::optional<std::uint64_t> {
    auto m = k.find(key);
    if (m == k.end() || !m->is_number_unsigned()) return std::nullopt;
    return m->get<std::uint64_t>();
  };
  auto pid = number("pid"), start = number("start"), document = number("document"), revision = number("revision");
  if (!pid || !start || !document || !revision || *pid > UINT32_MAX) return std::nullopt;
  return Keeper{{static_cast<std::uint32_t>(*pid), *start}, {*document, *revision}};
}

bool is_self(const Keeper& k) { return k.process == platform::self_identity(); }

// Another instance that still runs keeps it: nobody else replaces or removes it.
bool held_elsewhere(const std::optional<Keeper>& k) {
  return k && !is_self(*k) && platform::running_process(k->process.pid) == k->process;
}

// This process's page has since written a newer copy than the caller knows of.
bool newer_than(const std::optional<Keeper>& k, const ComposeWriter& by) {
  if (!k || !is_self(*k)) return false;
  return k->writer.document > by.document || (k->writer.document == by.document && k->writer.revision > by.revision);
}

}  // namespace

support::Result<json> compose_read(const shell::AppHandle& app) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  auto read = support::read_state_file(paths->compose_file, kComposeMaxBytes);
  if (!read) return fail(kReadFailed + read.error());
  if (!*read) return json(nullptr);
  auto& text = *read;
  if (!support::is_valid_utf8(*text)) return fail(std::string(kReadFailed) + "不是 UTF-8 文本");
  auto value = support::parse_strict(*text);
  if (!value) return fail(kReadFailed + value.error());

  const bool elsewhere = held_elsewhere(keeper_of(*value));
  if (value->is_object()) value->erase(kKeeperKey);
  // A picked file may have been moved or deleted since: the page says so instead of sending it.
  json missing = json::array();
  if (value->is_object()) {
    if (auto it = value->find("files"); it != value->end() && it->is_array()) {
      for (const auto& f : *it) {
        if (f.is_string() && !f.get_ref<const std::string&>().empty() && !support::exists(f.get<std::string>())) {
          missing.push_back(f);
        }
      }
    }
  }
  return json{{"heldElsewhere", elsewhere}, {"missing", std::move(missing)}, {"value", std::move(*value)}};
}

support::Status compose_write(const shell::AppHandle& app, const json& value, const ComposeWriter& by) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  const bool ending = value.is_null();
  if (ending && !support::exists(paths->compose_file)) return {};
  std::string text;
  if (!ending) {
    json stamped = value;
    if (stamped.is_object()) {
      const auto self = platform::self_identity();
      stamped[kKeeperKey] = {{"pid", self.pid}, {"start", self.start_ticks}, {"document", by.document}, {"revision", by.revision}};
    }
    text = support::dump_compact(stamped);
  }
  // Every instance and page of the data folder checks and replaces the kept post under this
  // lock; without it (a lock file that cannot be opened) the keeping goes on as before.
  auto lock = support::FileLock::take(paths->compose_file.parent_path() / ".compose.lock");
  Stored stored = stored_value(paths->compose_file);
  const auto keeper = keeper_of(stored.value);
  if (held_elsewhere(keeper)) {
    // Ending: what is there is another instance's post, not ours to take away.
    if (ending) return {};
    return fail(std::string(kComposeHeldElsewhere));
  }
  // A write that arrives after a newer one of this process, or an end meant for an older copy.
  if (newer_than(keeper, by)) return {};
  if (ending) {
    if (auto st = support::remove_file(paths->compose_file); !st) return fail(kWriteFailed + st.error());
    return {};
  }
  if (text.size() > kComposeMaxBytes) {
    // The copy on disk is older than what the user sees: said so if it ever comes back.
    if (stored.present && stored.value.is_object() && !stored.value.value("outdated", false)) {
      stored.value["outdated"] = true;
      (void)support::write_file_atomic(paths->compose_file, support::dump_compact(stored.value));
    }
    return fail(kWriteFailed + too_large(text.size()));
  }
  if (auto st = support::write_file_atomic(paths->compose_file, text); !st) return fail(kWriteFailed + st.error());
  return {};
}

}  // namespace app
