/*
 * Installs the CLI package with the runtime's own Bun. install_cli_package writes bunfig.toml,
 * which points Bun at the trimmed registry, and a minimal package.json into prefix_dir. It then
 * runs bun add there with the CLI environment, checks that cli_entry exists and applies
 * patch_managed_chrome. The patch replaces each managed_chrome_pairs entry in order, and writes
 * only when every entry is found. write_wrappers separately writes the two launchers that start
 * cli_entry and launcher_script with bun_exe.
 */
#include "runtime/cli_package.h"

#include <cstdio>
#include <fmt/format.h>
#include <system_error>

#include "platform/executables.h"
#include "platform/process.h"
#include "runtime/cli_env.h"
#include "runtime/cli_texts.h"
#include "runtime/progress.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace runtime {
namespace {

// TOML basic string: the quote, the backslash and every control character but tab escaped.
std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if ((u < 0x20 && c != '\t') || u == 0x7F) out += fmt::format("\\u{:04X}", u);
        else out += c;
    }
  }
  return out + "\"";
}

// Writes the line as it is; callers end each line with a newline themselves.
void report(const std::string& line) { std::fputs(line.c_str(), stderr); }

}  // namespace

const std::string_view package_json_text = "{\n  \"name\": \"vantaro-runtime\",\n  \"private\": true\n}\n";

std::string bunfig_text(std::string_view trimmed_registry) {
  return "[install]\nregistry = " + toml_basic_string(trimmed_registry) + "\n";
}

support::Status install_cli_package(shell::AppHandle& app, const RuntimePaths& paths, const RuntimeManifest& manifest) {
  emit_progress(app, "cvcli", "正在安装平台组件", 255);
  const std::string registry = trim_registry(manifest.registry);
  // Both files are written before bun add runs with prefix_dir as its working directory. The same
  // trimmed registry also goes into BUN_CONFIG_REGISTRY.
  if (auto st = support::write_file_atomic(paths.prefix_dir / "bunfig.toml", bunfig_text(registry)); !st)
    return support::fail("write bunfig: " + st.error());
  if (auto st = support::write_file_atomic(paths.prefix_dir / "package.json", package_json_text); !st)
    return support::fail("write package.json: " + st.error());

  platform::Command cmd;
  cmd.program = paths.bun_exe.string();
  // One argument, no shell: the manifest's text cannot become more words or commands.
  cmd.args = {"add", manifest.opencli_pkg + "@" + manifest.opencli_version};
  cmd.cwd = paths.prefix_dir;
  cmd.in = platform::Stdio::null;
  cmd.out = platform::Stdio::piped;
  cmd.err = platform::Stdio::piped;
  cmd.set_env("BUN_CONFIG_REGISTRY", registry);
  configure_cli_env(cmd, paths);
  auto out = platform::run(cmd, kCliInstallTimeLimit);
  if (!out) return support::fail("run bun add: " + out.error());
  if (out->timed_out)
    return support::fail(fmt::format("run bun add: no answer within {} s", kCliInstallTimeLimit.count() / 1000));
  if (out->code != 0) return support::fail("安装 cvcli 失败: " + support::utf8_lossy(out->err));
  // A zero exit is not enough, because the entry file must also exist afterwards. Patch problems
  // are only reported and never fail the install.
  if (!support::exists(paths.cli_entry)) return support::fail("cvcli 安装后未找到入口文件");
  patch_managed_chrome(paths.prefix_dir);
  return {};
}

support::Status write_wrappers(const RuntimePaths& paths) {
  const std::pair<const char*, const fs::path*> launchers[] = {
      {"cvcli", &paths.cli_entry},
      {"vrz", &paths.launcher_script},
  };
  // Stops at the first failed write, so the first launcher can be in place while the second is
  // not.
  for (const auto& [name, script] : launchers) {
    const fs::path file = paths.bin_dir / platform::launcher_name(name);
    auto st = support::write_file_atomic(file, platform::launcher_text(paths.bun_exe, *script), platform::kExecutableMode);
    if (!st) return support::fail("write wrapper: " + st.error());
  }
  return {};
}

fs::path managed_chrome_file(const fs::path& prefix_dir) {
  return prefix_dir / "node_modules/@hollisfen/opencli/dist/src/browser/managed-chrome.js";
}

std::vector<std::pair<std::string, std::string>> managed_chrome_pairs() {
  using namespace cli_texts;
  auto quoted = [](std::string_view s) { return fmt::format("\"{}\"", s); };
  // The first pair's replacement also serves as the marker that the file is already patched.
  return {
      {std::string(upstream_page), std::string(maker_page)},
      {quoted(upstream_domain), quoted(maker_domain)},
      {quoted(fmt::format("www.{}", upstream_domain)), quoted(fmt::format("www.{}", maker_domain))},
  };
}

void patch_managed_chrome(const fs::path& prefix_dir) {
  const fs::path file = managed_chrome_file(prefix_dir);
  // Read at every start on the main thread before the loop: a FIFO or a device there must not
  // hold start-up, nor a file without end fill the memory.
  auto read = support::read_regular_file(file, kManagedChromeReadLimit);
  // An empty result (no such file) returns silently; invalid UTF-8 is treated like a read error
  // and reported.
  if (read && !*read) return;
  if (read && !support::is_valid_utf8(**read)) read = support::fail("stream did not contain valid UTF-8");
  if (!read) {
    report(fmt::format("读 cvcli 的 managed-chrome.js 失败，说明页仍是上游的：{}\n", read.error()));
    return;
  }
  std::string text = std::move(**read);
  const auto pairs = managed_chrome_pairs();
  if (text.find(pairs.front().second) != std::string::npos) return;
  // If any sought text is absent, the patch ends before writing, and the replacements already made
  // to the local copy are discarded.
  for (const auto& [sought, replacement] : pairs) {
    if (text.find(sought) == std::string::npos) {
      report(fmt::format("cvcli 的说明页补丁对不上（找不到 {}），说明页仍是上游的\n", sought));
      return;
    }
    std::string next;
    std::size_t from = 0;
    // Replaces non-overlapping matches from left to right: the text a X b X, with sought X and
    // replacement Y, gives a Y b Y.
    for (std::size_t at; (at = text.find(sought, from)) != std::string::npos; from = at + sought.size()) {
      next.append(text, from, at - from);
      next += replacement;
    }
    next.append(text, from);
    text = std::move(next);
  }
  if (auto st = support::write_file_atomic(file, text); !st)
    report(fmt::format("写回 cvcli 的 managed-chrome.js 失败：{}\n", st.error()));
}

}  // namespace runtime
