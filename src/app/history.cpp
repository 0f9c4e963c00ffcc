#include "app/history.h"

#include "runtime/paths.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace app {

using support::fail;

support::Result<std::string> history_read(const shell::AppHandle& app) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  auto text = support::read_state_file(paths->history_file, kHistoryReadLimit);
  if (!text) return fail("读发布记录失败: " + text.error());
  if (!*text) return std::string();
  // A line torn inside a character spoils only itself: the page skips the one line it
  // cannot parse and keeps the rest. The file stays as it is.
  support::make_utf8_lossy(**text);
  return std::move(**text);
}

support::Status history_append(const shell::AppHandle& app, std::string line) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  if (line.empty() || line.back() != '\n') line += '\n';
  if (auto prefix = record_id_prefix(line)) {
    // Unreadable here, the open below gives the reason.
    auto text = support::read_state_file(paths->history_file, kHistoryReadLimit);
    if (text && *text && holds_record(**text, *prefix)) return {};
  }
  auto file = support::OutFile::open_append(paths->history_file);
  if (!file) return fail((file.error().refused ? "写发布记录失败: " : "打开发布记录失败: ") + file.error().text);
  // A line left torn by an earlier failed write (a full disk, a crash) stays one bad line:
  // the new record starts on a line of its own.
  auto last = file->last_byte();
  if (!last) return fail("写发布记录失败: " + last.error());
  if (*last && **last != '\n') line.insert(line.begin(), '\n');
  if (auto st = file->write(line); !st) return fail("写发布记录失败: " + st.error());
  if (auto st = file->close(); !st) return fail("写发布记录失败: " + st.error());
  return {};
}

std::optional<std::string_view> record_id_prefix(std::string_view line) {
  constexpr std::string_view head = R"({"id":")";
  if (!line.starts_with(head)) return std::nullopt;
  auto close = line.find('"', head.size());
  // An escape inside the id would let two spellings name one id: such a line is not matched.
  if (close == std::string_view::npos || line.substr(head.size(), close - head.size()).find('\\') != std::string_view::npos) return std::nullopt;
  if (close + 1 >= line.size() || (line[close + 1] != ',' && line[close + 1] != '}')) return std::nullopt;
  return line.substr(0, close + 1);
}

bool holds_record(std::string_view text, std::string_view id_prefix) {
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    auto line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with(id_prefix) && line.size() > id_prefix.size() && (line[id_prefix.size()] == ',' || line[id_prefix.size()] == '}')) return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

support::Status history_clear(const shell::AppHandle& app) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  if (auto st = support::remove_file(paths->history_file); !st) return fail("清空发布记录失败: " + st.error());
  return {};
}

}  // namespace app
