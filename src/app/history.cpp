#include "app/history.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "support/fs.h"
#include "support/json.h"
#include "support/utf8.h"

namespace app {

using support::fail;

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A line the page shows: an object with a text "id" and a "results" list.
bool is_shown_record(std::string line) {
  support::make_utf8_lossy(line);
  auto v = support::parse_strict(trimmed(line));
  if (!v || !v->is_object()) return false;
  auto id = v->find("id");
  auto results = v->find("results");
  return id != v->end() && id->is_string() && results != v->end() && results->is_array();
}

// A whole record, one that parses, with this id: a torn start of it is not.
bool is_record_with_id(std::string_view line, std::string_view id) {
  auto v = support::parse_strict(trimmed(line));
  if (!v || !v->is_object()) return false;
  auto it = v->find("id");
  return it != v->end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// Looks through the whole file, a piece at a time, for a record line with that id.
support::Result<bool> file_holds_record(const support::InFile& file, std::string_view prefix) {
  const std::string_view id = prefix.substr(7, prefix.size() - 8);  // {"id":"…"
  std::string line;
  bool candidate = true;  // the line read so far may still be that record
  for (std::uint64_t at = 0; at < file.size(); at += kChunk) {
    auto chunk = file.read_at(at, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, file.size() - at)));
    if (!chunk) return fail(chunk.error());
    std::string_view c = *chunk;
    for (std::size_t i = 0; i < c.size();) {
      const auto nl = c.find('\n', i);
      const std::size_t stop = nl == std::string_view::npos ? c.size() : nl;
      if (candidate) {
        line.append(c.substr(i, stop - i));
        if ((line.size() >= prefix.size() && !line.starts_with(prefix)) || line.size() > kHistoryReadLimit) {
          candidate = false;
          line.clear();
        }
      }
      if (nl == std::string_view::npos) break;
      if (candidate && is_record_with_id(line, id)) return true;
      line.clear();
      candidate = true;
      i = nl + 1;
    }
    if (chunk->size() < kChunk) break;
  }
  return candidate && is_record_with_id(line, id);
}

}  // namespace

support::Result<std::string> history_read(const shell::AppHandle& app) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  auto opened = support::InFile::open(paths->history_file);
  if (!opened) return fail("读发布记录失败: " + opened.error());
  if (!*opened) return std::string();
  const support::InFile& file = **opened;
  // From the end, line by line, until the page has its records or the bound is reached: a
  // history of any size shows its newest batches.
  std::vector<std::string> kept;     // whole lines, newest first
  std::vector<std::string> partial;  // pieces of the line being read, the last piece first
  std::size_t partial_size = 0, kept_size = 0, records = 0;
  bool full = false, skipping = false;
  bool terminated = false;  // every line but what follows the file's last line feed
  auto finish_line = [&] {
    std::string line;
    line.reserve(partial_size);
    for (auto it = partial.rbegin(); it != partial.rend(); ++it) line += *it;
    partial.clear();
    partial_size = 0;
    const bool ended = std::exchange(terminated, true);
    if (std::exchange(skipping, false) || (!ended && line.empty())) return;
    if (kept_size + line.size() + 1 > kHistoryReadLimit) {
      full = true;
      return;
    }
    if (is_shown_record(line)) ++records;
    if (ended) line += '\n';
    kept_size += line.size();
    kept.push_back(std::move(line));
  };
  auto more = [&] { return !full && records < kHistoryShownRecords; };
  for (std::uint64_t pos = file.size(); pos > 0 && more();) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, pos));
    pos -= n;
    auto chunk = file.read_at(pos, n);
    if (!chunk) return fail("读发布记录失败: " + chunk.error());
    std::string_view c(*chunk);
    for (std::size_t end = c.size(); end > 0 && more();) {
      const auto nl = c.rfind('\n', end - 1);
      const std::size_t from = nl == std::string_view::npos ? 0 : nl + 1;
      if (!skipping) {
        partial.emplace_back(c.substr(from, end - from));
        partial_size += end - from;
        // No record is that long: the line is passed over, not held.
        if (partial_size > kHistoryLineLimit) {
          skipping = true;
          partial.clear();
          partial_size = 0;
        }
      }
      if (nl == std::string_view::npos) break;
      finish_line();
      end = nl;
    }
    if (pos == 0 && more()) finish_line();
  }
  std::string text;
  text.reserve(kept_size);
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) text += *it;
  // A line torn inside a character spoils only itself: the page skips the one line it
  // cannot parse and keeps the rest. The file stays as it is.
  support::make_utf8_lossy(text);
  return text;
}

support::Status history_append(const shell::AppHandle& app, std::string line) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  auto lock = take_history_lock(*paths);
  if (!lock) return fail("打开发布记录失败: " + lock.error());
  return history_append_locked(*paths, std::move(line));
}

support::Status history_append_locked(const runtime::RuntimePaths& paths, std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  auto file = support::OutFile::open_append(paths.history_file);
  if (!file) return fail((file.error().refused ? "写发布记录失败: " : "打开发布记录失败: ") + file.error().text);
  if (auto prefix = record_id_prefix(line)) {
    // The whole file, whatever its size: a check that could not look is no check.
    auto reader = support::InFile::open(paths.history_file);
    if (!reader) return fail("写发布记录失败: " + reader.error());
    if (*reader) {
      auto held = file_holds_record(**reader, *prefix);
      if (!held) return fail("写发布记录失败: " + held.error());
      if (*held) return {};
    }
  }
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

support::Status history_clear(const shell::AppHandle& app) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  if (auto st = support::remove_file(paths->history_file); !st) return fail("清空发布记录失败: " + st.error());
  return {};
}

}  // namespace app
