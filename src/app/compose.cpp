#include "app/compose.h"

#include <fmt/format.h>

#include <system_error>

#include "runtime/paths.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace app {

using support::fail;
using support::json;

namespace {

constexpr const char* kReadFailed = "读上次没写完的内容失败: ";
constexpr const char* kWriteFailed = "保存正在写的内容失败: ";

std::string too_large(std::uintmax_t bytes) {
  return fmt::format("内容有 {} 字节，超过了 {} 字节的上限", bytes, kComposeMaxBytes);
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
  return json{{"missing", std::move(missing)}, {"value", std::move(*value)}};
}

support::Status compose_write(const shell::AppHandle& app, const json& value) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  if (value.is_null()) {
    if (auto st = support::remove_file(paths->compose_file); !st) return fail(kWriteFailed + st.error());
    return {};
  }
  const std::string text = support::dump_compact(value);
  if (text.size() > kComposeMaxBytes) return fail(kWriteFailed + too_large(text.size()));
  if (auto st = support::write_file_atomic(paths->compose_file, text); !st) return fail(kWriteFailed + st.error());
  return {};
}

}  // namespace app
