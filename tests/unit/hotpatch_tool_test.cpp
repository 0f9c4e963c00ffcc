/*
 * Runs the packaging command-line tool as a child process through popen, with shell-quoted
 * arguments, captured standard output and standard error sent to a file. keygen, pubkey and pack
 * are checked end to end: the packed archive's sha256 and signature must verify against the
 * generated key, and the archive must install through the client's installer on a loopback bench.
 * A refusal table pins exit codes and exact messages. Library tests check key derivation from a
 * seed, deterministic signatures and the fixture key's public file.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hotpatch/manifest.h"
#include "hotpatch_test_support.h"
#include "support/archive.h"
#include "support/crypto.h"
#include "support/hex.h"
#include "support/json.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

struct ToolRun {
  int code = -1;
  std::string out;
};

// Wraps the text in single quotes for a POSIX shell; each embedded quote becomes '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the tool with the arguments; standard output is captured, standard error to err_file.
ToolRun tool(const std::vector<std::string>& args, const fs::path& err_file) {
  std::string cmd = quoted(VANTARO_UI_PACKAGE_TOOL);
  for (const auto& a : args) cmd += " " + quoted(a);
  cmd += " 2>" + quoted(err_file.string());
  ToolRun r;
  // If popen fails, code stays -1 and out stays empty.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  // The exit status is only read on a normal exit; a child killed by a signal reports -1.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

const fs::path kSample = fs::path(VANTARO_SOURCE_DIR) / "tests/fixtures/ui-package/sample";

class Tool : public ::testing::Test {
 protected:
  fs::path err() const { return dir_ / "stderr.txt"; }
  TempDir dir_;
};

TEST_F(Tool, KeygenThenPackGivesAPackageTheClientInstalls) {
  fs::path key = dir_ / "maintainer.key";
  auto gen = tool({"keygen", key.string()}, err());
  ASSERT_EQ(gen.code, 0) << read_text(err());
  // The public key is the first line of output; 64 hex digits encode its 32 bytes.
  std::string pub = gen.out.substr(0, gen.out.find('\n'));
  EXPECT_EQ(pub.size(), 64u);
  EXPECT_EQ(read_text(fs::path(key.string() + ".pub")), pub + "\n");
  // After masking with perms::all, the key file must be exactly owner read and write.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto shown = tool({"pubkey", key.string()}, err());
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, pub + "\n");

  fs::path out = dir_ / "ui-0.2.0.tar.gz";
  auto packed = tool({"pack", "--src", kSample.string(), "--version", "0.2.0", "--min-native", "0.1.0", "--key", key.string(),
                      "--out", out.string(), "--url", "https://example.invalid/ui-0.2.0.tar.gz"},
                     err());
  ASSERT_EQ(packed.code, 0) << read_text(err());
  auto manifest = hotpatch::hotpatch_manifest_from_json_text(packed.out);
  ASSERT_TRUE(manifest) << manifest.error() << "\n" << packed.out;
  // The first 16 characters show pretty-printed output with version as the first member.
  EXPECT_EQ(packed.out.substr(0, 16), "{\n  \"version\": \"") << "members in declared order";
  EXPECT_EQ(manifest->version, "0.2.0");
  EXPECT_EQ(manifest->min_native, "0.1.0");
  EXPECT_EQ(manifest->url, "https://example.invalid/ui-0.2.0.tar.gz");
  std::string archive = read_text(out);
  EXPECT_EQ(manifest->sha256, support::sha256_hex(archive));
  // The signature covers the archive bytes and is checked with strict Ed25519 against the printed
  // public key.
  EXPECT_TRUE(support::ed25519_verify_strict(*support::hex_decode(manifest->signature), archive, *support::hex_decode(pub)));

  TempDir unpacked;
  ASSERT_TRUE(support::unpack_tar_gz_into(archive, unpacked.path()));
  // The tool adds hotpatch.json to the archive only, holding version and minNative.
  EXPECT_EQ(read_text(unpacked / "hotpatch.json"), R"({"version":"0.2.0","minNative":"0.1.0"})");
  EXPECT_EQ(read_text(unpacked / "ui/index.html"), read_text(kSample / "ui/index.html"));
  EXPECT_EQ(read_text(unpacked / "ui/assets/sample.js"), read_text(kSample / "ui/assets/sample.js"));
  EXPECT_EQ(read_text(unpacked / "agent.js"), read_text(kSample / "agent.js"));
  EXPECT_FALSE(fs::exists(kSample / "hotpatch.json")) << "the source folder is not written to";

  // A fresh bench installs the archive from its loopback url, using the generated key instead of
  // the fixture key.
  testing_support::InstallBench bench;
  bench.server().route("/ui-0.2.0.tar.gz", testing_support::Reply::text(archive));
  auto m = *manifest;
  m.url = bench.server().url("/ui-0.2.0.tar.gz");
  auto installed = hotpatch::install_hotpatch_with(bench.app(), m, {.public_key_hex = pub});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(*installed);
}

// Each content refusal exits 1 with one "tool: subject: reason" line on standard error. Argument
// errors exit 2 with a usage text. Standard output stays empty and no archive is written. The bad
// and short key cases use the linked source yet report the key, so the key is read before the
// source tree is walked.
TEST_F(Tool, Refusals) {
  fs::path key = dir_ / "k.key";
  ASSERT_EQ(tool({"keygen", key.string()}, err()).code, 0);
  write_text(dir_ / "no-agent" / "ui" / "index.html", "x");
  write_text(dir_ / "no-index" / "agent.js", "x");
  write_text(dir_ / "no-index" / "ui" / "other.html", "x");
  write_text(dir_ / "linked" / "agent.js", "x");
  write_text(dir_ / "linked" / "ui" / "index.html", "x");
  // The link's target lies outside the source folder; pack refuses it as not a regular file or
  // folder.
  fs::create_symlink("/etc/hostname", dir_ / "linked" / "ui" / "host");
  write_text(dir_ / "bad.key", "not hex at all\n");
  // "abcd" is valid hex but only 2 bytes, so it reaches the length check rather than the hex
  // check.
  write_text(dir_ / "short.key", "abcd\n");

  auto pack = [&](const std::string& src, const std::string& k) {
    return tool({"pack", "--src", (dir_ / src).string(), "--version", "0.2.0", "--min-native", "0.1.0", "--key", k, "--out",
                 (dir_ / "out.tar.gz").string()},
                err());
  };
  struct Case {
    const char* name;
    std::function<ToolRun()> run;
    int code;
    std::string error;
  };
  const Case cases[] = {
      {"key file exists", [&] { return tool({"keygen", key.string()}, err()); }, 1,
       "vantaro_ui_package: " + key.string() + ": File exists (os error 17)\n"},
      {"no agent.js", [&] { return pack("no-agent", key.string()); }, 1,
       "vantaro_ui_package: " + (dir_ / "no-agent").string() + ": agent.js is missing\n"},
      {"no ui/index.html", [&] { return pack("no-index", key.string()); }, 1,
       "vantaro_ui_package: " + (dir_ / "no-index").string() + ": ui/index.html is missing\n"},
      {"a link in ui", [&] { return pack("linked", key.string()); }, 1,
       "vantaro_ui_package: ui/host: not a regular file or folder\n"},
      {"bad key", [&] { return pack("linked", (dir_ / "bad.key").string()); }, 1,
       "vantaro_ui_package: " + (dir_ / "bad.key").string() + ": 非法 hex: invalid digit found in string\n"},
      {"short key", [&] { return pack("linked", (dir_ / "short.key").string()); }, 1,
       "vantaro_ui_package: " + (dir_ / "short.key").string() + ": an Ed25519 private key is a 32-byte seed (64 hex digits)\n"},
      {"no arguments", [&] { return tool({}, err()); }, 2, ""},
      {"missing --out", [&] { return tool({"pack", "--src", "x", "--version", "1", "--min-native", "1", "--key", "k"}, err()); }, 2, ""},
      {"unknown option", [&] { return tool({"pack", "--sauce", "x"}, err()); }, 2, ""},
  };
  // The 2> redirect truncates the error file on each run, so it holds only this case's output.
  for (const auto& c : cases) {
    auto r = c.run();
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_TRUE(r.out.empty()) << c.name;
    if (!c.error.empty()) EXPECT_EQ(read_text(err()), c.error) << c.name;
    else EXPECT_TRUE(read_text(err()).starts_with("usage: ")) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.tar.gz"));
}

// Rebuilding from the seed gives the same public key and identical signatures; 128 hex digits are
// 64 signature bytes. Two generated seeds differ, and an uppercase seed comes back in the
// generated lowercase form.
TEST(UiPackageLibrary, SameSeedSameKeyAndDeterministicSignature) {
  auto a = ui_package::generate_key_pair();
  auto b = ui_package::key_pair_from_seed_hex(a.seed_hex);
  ASSERT_TRUE(b);
  EXPECT_EQ(a.public_hex, b->public_hex);
  EXPECT_EQ(ui_package::sign_hex("m", a), ui_package::sign_hex("m", *b));
  EXPECT_EQ(ui_package::sign_hex("m", a).size(), 128u);
  EXPECT_NE(ui_package::generate_key_pair().seed_hex, a.seed_hex);
  auto upper = a.seed_hex;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(ui_package::key_pair_from_seed_hex(upper)->seed_hex, a.seed_hex);
}

// The public file holds the hex key followed by a newline.
TEST(UiPackageLibrary, FixtureKeyMatchesItsPublicFile) {
  auto pub = read_text(fs::path(VANTARO_SOURCE_DIR) / "tests/fixtures/ui-package/TEST-ONLY-ed25519.key.pub");
  EXPECT_EQ(testing_support::fixture_key().public_hex + "\n", pub);
}

}  // namespace
