/*
 * Builds, checks and removes the XDG autostart desktop file for a program. enable_autostart
 * validates the entry, then formats a [Desktop Entry] whose Exec comes from desktop_exec_value:
 * each argument quoted, '%' doubled, and the whole value escaped. It writes the file atomically at
 * the path from autostart_entry_path. disable_autostart unlinks that file, and autostart_enabled
 * reads it back looking for a Hidden=true line.
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "platform/xdg_dirs.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace platform {

using support::fail;
namespace fs = std::filesystem;

namespace {

// Characters that oblige an argument of Exec to be quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// always forces quotes for the program. An empty argument becomes "" so it stays an argument; for
// example a b gives "a b", $HOME gives "\$HOME" and 50% gives 50%%.
std::string quote_argument(std::string_view arg, bool always) {
  std::string out;
  if (!always && !arg.empty() && arg.find_first_of(kReserved) == std::string_view::npos) {
    out = arg;
  } else {
    out = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  // '%' starts a field code anywhere in the value.
  std::string doubled;
  // Doubling runs after quoting, so a '%' inside quotes is doubled too.
  for (char c : out) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  return doubled;
}

// The string-value escapes, which readers undo before they unquote.
std::string escape_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    // Applied after quoting: the argument a\b is quoted to "a\\b" and then becomes "a\\\\b" in the
    // file.
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The name goes into the file unescaped, so a newline in it would end the Name line and start a
// key of its own; any such character is refused.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

support::Result<fs::path> autostart_entry_path(std::string_view id) {
  auto config = user_dir(UserDir::config);
  if (!config) return fail(config.error());
  // The id is used as given, so it names the file directly.
  return *config / "autostart" / fmt::format("{}.desktop", id);
}

std::string desktop_exec_value(const fs::path& program, const std::vector<std::string>& args) {
  std::string exec = quote_argument(program.string(), true);
  for (const std::string& a : args) exec += " " + quote_argument(a, false);
  return escape_string_value(exec);
}

support::Status enable_autostart(const AutostartEntry& entry) {
  if (!entry.program.is_absolute()) return fail(fmt::format("autostart: {} is not an absolute path", entry.program.string()));
  // A desktop file is UTF-8 text; a name that is not cannot be written so that it reads back.
  if (!support::is_valid_utf8(entry.program.string())) return fail("autostart: the program path is not valid UTF-8");
  for (const std::string& a : entry.args)
    if (!support::is_valid_utf8(a)) return fail("autostart: an argument is not valid UTF-8");
  if (has_control(entry.name)) return fail("autostart: the name holds a control character");
  auto path = autostart_entry_path(entry.id);
  if (!path) return fail("autostart: " + path.error());
  // TryExec receives the bare program path with only the string-value escapes, no quoting.
  std::string text = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "TryExec={}\n"
      "Terminal=false\n"
      "StartupNotify=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      entry.name, desktop_exec_value(entry.program, entry.args), escape_string_value(entry.program.string()));
  // The autostart folder may not exist yet, so it is created before the atomic write.
  if (auto st = support::create_dirs(path->parent_path()); !st) return fail(fmt::format("create {}: {}", path->parent_path().string(), st.error()));
  if (auto st = support::write_file_atomic(*path, text); !st) return fail(fmt::format("write {}: {}", path->string(), st.error()));
  return {};
}

support::Status disable_autostart(std::string_view id) {
  auto path = autostart_entry_path(id);
  if (!path) return fail("autostart: " + path.error());
  // A missing file already means disabled, so ENOENT counts as success.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(fmt::format("remove {}: {}", path->string(), support::errno_text(errno)));
  return {};
}

support::Result<bool> autostart_enabled(std::string_view id) {
  auto path = autostart_entry_path(id);
  if (!path) return fail("autostart: " + path.error());
  auto text = support::read_file(*path);
  if (!text) {
    // An unreadable file that does not exist means disabled; any other read failure is an error.
    if (!support::exists(*path)) return false;
    return fail(fmt::format("read {}: {}", path->string(), text.error()));
  }
  // Session managers skip an entry marked Hidden; so do we.
  std::size_t pos = 0;
  while (pos < text->size()) {
    std::size_t end = text->find('\n', pos);
    std::string_view line = std::string_view(*text).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Only a line that is exactly Hidden=true counts.
    if (line == "Hidden=true") return false;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return true;
}

support::Result<fs::path> current_program() {
  std::error_code ec;
  // /proc/self/exe links to the running binary, so reading the link gives its absolute path.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return exe;
}

}  // namespace platform
