// Manifests, installed.json and the runtime status rule.
#include <gtest/gtest.h>

#include <optional>

#include "fake_app.h"
#include "runtime/manifest.h"
#include "runtime/progress.h"
#include "runtime/status.h"
#include "temp_dir.h"

namespace {

using namespace testing_support;
using runtime::Installed;
using runtime::RuntimeManifest;
using support::json;

// A valid manifest: without and with derive copies that differ from it in exactly one key, so each
// rejection below has a single cause.
const json kManifest = {{"bunVersion", "1.3.14"},
                        {"opencliPkg", "@hollisfen/opencli"},
                        {"opencliVersion", "npm:corvelle-opencli@1.0.28"},
                        {"registry", "http://127.0.0.1:9/"}};

json without(const char* key) {
  json m = kManifest;
  m.erase(key);
  return m;
}

json with(const char* key, json value) {
  json m = kManifest;
  m[key] = std::move(value);
  return m;
}

// An unknown key with a non-string value does not cause rejection. The four fields are copied
// verbatim, and the "npm:" alias form of the version is not interpreted.
TEST(RuntimeManifestReader, ReadsAllFourStringsAndIgnoresOtherKeys) {
  auto m = runtime::runtime_manifest_from_json(with("extra", json::array({1, 2})));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->bun_version, "1.3.14");
  EXPECT_EQ(m->opencli_pkg, "@hollisfen/opencli");
  EXPECT_EQ(m->opencli_version, "npm:corvelle-opencli@1.0.28");
  EXPECT_EQ(m->registry, "http://127.0.0.1:9/");
}

TEST(RuntimeManifestReader, RejectsInTheReadersWords) {
  struct Case {
    json value;
    const char* error;
  };
  // The messages are compared byte for byte. A type error names the kind found (a string's value
  // in quotes, integers and booleans in backticks, an array as "a sequence", an object as "a map")
  // and then what was expected. An empty object reports only bunVersion, the first field missing.
  const Case cases[] = {
      {"x", "invalid type: string \"x\", expected struct RuntimeManifest"},
      {nullptr, "invalid type: null, expected struct RuntimeManifest"},
      {5, "invalid type: integer `5`, expected struct RuntimeManifest"},
      {true, "invalid type: boolean `true`, expected struct RuntimeManifest"},
      {json::array({"1.3.14"}), "invalid type: a sequence, expected struct RuntimeManifest"},
      {json::object(), "missing field `bunVersion`"},
      {without("bunVersion"), "missing field `bunVersion`"},
      {without("opencliPkg"), "missing field `opencliPkg`"},
      {without("opencliVersion"), "missing field `opencliVersion`"},
      {without("registry"), "missing field `registry`"},
      {with("bunVersion", 1), "invalid type: integer `1`, expected a string"},
      {with("opencliPkg", nullptr), "invalid type: null, expected a string"},
      {with("opencliVersion", json::object()), "invalid type: a map, expected a string"},
      {with("registry", false), "invalid type: boolean `false`, expected a string"},
  };
  // Dumping the value identifies the failing row of the table.
  for (const auto& c : cases) {
    auto m = runtime::runtime_manifest_from_json(c.value);
    ASSERT_FALSE(m) << c.value.dump();
    EXPECT_EQ(m.error(), c.error) << c.value.dump();
  }
}

// The exact text written for these versions: key order bunVersion then opencliVersion, two-space
// indent, no final newline. Its size is 2 + 26 + 29 + 1 = 58 bytes for "{\n", the two member lines
// and "}".
const std::string kInstalled58 = "{\n  \"bunVersion\": \"1.3.14\",\n  \"opencliVersion\": \"1.0.28\"\n}";

TEST(InstalledFile, WrittenFormIsFourLinesOf58Bytes) {
  std::string text = runtime::installed_text({"1.3.14", "1.0.28"});
  EXPECT_EQ(text, kInstalled58);
  EXPECT_EQ(text.size(), 58u);
}

TEST(InstalledFile, StringsAreEscapedTheJsonWay) {
  EXPECT_EQ(runtime::installed_text({"a\"b\\c\nd\x01", "版本\x7f"}),
            "{\n  \"bunVersion\": \"a\\\"b\\\\c\\nd\\u0001\",\n  \"opencliVersion\": \"版本\x7f\"\n}");
}

// The reader allows any key order and ignores extra keys at any depth, with surrounding space,
// tab, CR or LF. It rejects trailing bytes, a second document, a form feed, a BOM, a repeated key
// (even an unknown one), a missing or non-string field, a non-object top level, and empty or
// cut-off text.
TEST(InstalledFile, StrictReaderTable) {
  struct Case {
    std::string text;
    std::optional<Installed> expected;  // nothing: an error
  };
  const Case cases[] = {
      {kInstalled58, Installed{"1.3.14", "1.0.28"}},
      {R"({"opencliVersion":"b","bunVersion":"a","extra":[1,{"x":null}]})", Installed{"a", "b"}},
      {kInstalled58 + " \t\r\n", Installed{"1.3.14", "1.0.28"}},
      {" \n" + kInstalled58, Installed{"1.3.14", "1.0.28"}},
      {kInstalled58 + "x", std::nullopt},
      {kInstalled58 + kInstalled58, std::nullopt},
      {kInstalled58 + "\f", std::nullopt},
      {"\xEF\xBB\xBF" + kInstalled58, std::nullopt},
      {R"({"bunVersion":"a","bunVersion":"a","opencliVersion":"b"})", std::nullopt},
      {R"({"bunVersion":"a","opencliVersion":"b","x":1,"x":2})", std::nullopt},
      {R"({"bunVersion":"a"})", std::nullopt},
      {R"({"opencliVersion":"b"})", std::nullopt},
      {R"({"bunVersion":1,"opencliVersion":"b"})", std::nullopt},
      {R"({"bunVersion":"a","opencliVersion":null})", std::nullopt},
      {R"(["a","b"])", std::nullopt},
      {"\"a\"", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
  };
  // Successful rows compare both fields. Failing rows only check that the parse failed; the
  // messages are checked in the next test.
  for (const auto& c : cases) {
    auto got = runtime::parse_installed(c.text);
    if (c.expected) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(got->bun_version, c.expected->bun_version) << c.text;
      EXPECT_EQ(got->opencli_version, c.expected->opencli_version) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

// Messages name the record as "Installed", as the manifest reader names RuntimeManifest, and a
// repeated key is reported by name.
TEST(InstalledFile, ReaderErrorsNameTheRecordAndTheField) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(["a","b"])", "invalid type: a sequence, expected struct Installed"},
      {R"({"bunVersion":"a"})", "missing field `opencliVersion`"},
      {R"({"bunVersion":1,"opencliVersion":"b"})", "invalid type: integer `1`, expected a string"},
      {R"({"bunVersion":"a","bunVersion":"a","opencliVersion":"b"})", "duplicate field `bunVersion`"},
  };
  for (const auto& [text, error] : cases) {
    auto got = runtime::parse_installed(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), error);
  }
}

// read_installed returns a plain Installed, not a result, so each failure reads as two empty
// versions. That covers empty text, non-JSON, byte 0xff inside a string, a stray "}", a missing
// file and a directory.
TEST(InstalledFile, WriteThenReadAndEveryFailureReadsEmpty) {
  TempDir dir;
  const auto file = dir / "installed.json";
  ASSERT_TRUE(runtime::write_installed(file, {"1.3.14", "1.0.28"}));
  EXPECT_EQ(read_text(file), kInstalled58);
  auto back = runtime::read_installed(file);
  EXPECT_EQ(back.bun_version, "1.3.14");
  EXPECT_EQ(back.opencli_version, "1.0.28");

  // Replaced whole: a longer old file leaves nothing behind.
  write_text(file, kInstalled58 + std::string(100, ' ') + "\n");
  // The old file is 58 + 100 + 1 = 159 bytes and the new text is shorter, so an exact match shows
  // the file is truncated.
  ASSERT_TRUE(runtime::write_installed(file, {"1", "2"}));
  EXPECT_EQ(read_text(file), "{\n  \"bunVersion\": \"1\",\n  \"opencliVersion\": \"2\"\n}");

  const std::string unreadable[] = {"", "not json", "{\"bunVersion\":\"\xff\",\"opencliVersion\":\"b\"}",
                                    kInstalled58 + "}"};
  for (const auto& text : unreadable) {
    write_text(file, text);
    auto got = runtime::read_installed(file);
    EXPECT_EQ(got.bun_version, "") << text;
    EXPECT_EQ(got.opencli_version, "") << text;
  }
  EXPECT_EQ(runtime::read_installed(dir / "missing.json").bun_version, "");
  std::filesystem::create_directory(dir / "folder.json");
  EXPECT_EQ(runtime::read_installed(dir / "folder.json").bun_version, "");
}

// The message names only the file, not its folder, followed by the OS text and the errno.
TEST(InstalledFile, WriteFailureNamesTheFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "installed.json");
  auto st = runtime::write_installed(dir / "installed.json", {"1", "2"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "write installed.json: Is a directory (os error 21)");
}

// The output is compact and follows the struct's field order, not alphabetical order: "stale"
// comes before "ready".
TEST(RuntimeStatus, SerializedCompactInKeyOrder) {
  runtime::RuntimeStatus s{.bun_installed = true,
                           .bun_version = "1.3.14",
                           .opencli_installed = false,
                           .opencli_version = "",
                           .stale = true,
                           .ready = false};
  EXPECT_EQ(runtime::serialize_runtime_status(s),
            R"({"bunInstalled":true,"bunVersion":"1.3.14","opencliInstalled":false,"opencliVersion":"","stale":true,"ready":false})");
}

// The rule the table shows: ready needs both the bun executable and the CLI entry, and with a
// manifest also a record whose two versions equal the manifest's. stale is true exactly when a
// manifest is given and the runtime is not ready. The reported versions come from the record
// whether or not they match, and are empty without one.
TEST(RuntimeStatus, ReadyAndStaleTable) {
  const RuntimeManifest manifest{"1.3.14", "@hollisfen/opencli", "1.0.28", "http://r"};
  struct Case {
    const char* name;
    bool manifest;
    bool bun;
    bool cli;
    std::optional<Installed> recorded;  // nothing: no installed.json
    bool ready;
    bool stale;
  };
  const Case cases[] = {
      {"fresh, no manifest", false, false, false, std::nullopt, false, false},
      {"fresh, manifest", true, false, false, std::nullopt, false, true},
      {"both present, no manifest", false, true, true, Installed{"0.1", "0.2"}, true, false},
      {"both present, no record, no manifest", false, true, true, std::nullopt, true, false},
      {"bun only, no manifest", false, true, false, Installed{"1.3.14", "1.0.28"}, false, false},
      {"cli only, no manifest", false, false, true, Installed{"1.3.14", "1.0.28"}, false, false},
      {"bun only, manifest", true, true, false, Installed{"1.3.14", "1.0.28"}, false, true},
      {"cli only, manifest", true, false, true, Installed{"1.3.14", "1.0.28"}, false, true},
      {"both present, versions equal", true, true, true, Installed{"1.3.14", "1.0.28"}, true, false},
      {"both present, bun differs", true, true, true, Installed{"1.3.13", "1.0.28"}, false, true},
      {"both present, cli differs", true, true, true, Installed{"1.3.14", "1.0.27"}, false, true},
      {"both present, record deleted", true, true, true, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Only the files' existence is checked: the bun file is not a program and the entry is empty,
    // yet both count as installed.
    auto paths = runtime::paths_under(dir.path());
    if (c.bun) write_text(paths.bun_exe, "not even a program");
    if (c.cli) write_text(paths.cli_entry, "");
    if (c.recorded) write_text(paths.installed_file, runtime::installed_text(*c.recorded));
    auto s = runtime::status_of(paths, c.manifest ? std::optional(manifest) : std::nullopt);
    EXPECT_EQ(s.ready, c.ready) << c.name;
    EXPECT_EQ(s.stale, c.stale) << c.name;
    EXPECT_EQ(s.bun_installed, c.bun) << c.name;
    EXPECT_EQ(s.opencli_installed, c.cli) << c.name;
    EXPECT_EQ(s.bun_version, c.recorded ? c.recorded->bun_version : "") << c.name;
    EXPECT_EQ(s.opencli_version, c.recorded ? c.recorded->opencli_version : "") << c.name;
  }
}

// The package name and registry differ from anything on disk, yet the status is ready, so only the
// two versions are compared.
TEST(RuntimeStatus, RegistryAndPackageTakePartInNoComparison) {
  TempDir dir;
  FakeApp app(dir.path());
  auto paths = runtime::paths_under(dir.path());
  write_text(paths.bun_exe, "");
  write_text(paths.cli_entry, "");
  write_text(paths.installed_file, kInstalled58);
  auto s = runtime::runtime_status(app, RuntimeManifest{"1.3.14", "other-package", "1.0.28", "http://elsewhere/"});
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->ready);
  EXPECT_FALSE(s->stale);
  EXPECT_EQ(runtime::serialize_runtime_status(*s),
            R"({"bunInstalled":true,"bunVersion":"1.3.14","opencliInstalled":true,"opencliVersion":"1.0.28","stale":false,"ready":true})");
}

// An empty data path gives an error: "no app data dir: " followed by the reason the app gives.
TEST(RuntimeStatus, NoDataFolderIsTheAnswer) {
  FakeApp app{std::filesystem::path()};
  auto s = runtime::runtime_status(app, std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no app data dir: no home folder");
}

// Every trailing slash goes, not only one, so "///" becomes empty; inner slashes stay.
TEST(Registry, EveryTrailingSlashIsRemoved) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://r", "http://r"}, {"http://r/", "http://r"}, {"http://r//", "http://r"}, {"http://r/npm/", "http://r/npm"},
      {"///", ""},              {"", ""},                  {"a/b", "a/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(runtime::trim_registry(in), out) << in;
}

// Keys keep the order step, message, percent. percent is a JSON number passed through without
// clamping, so 255 stays 255, and non-ASCII text is not escaped.
TEST(ProgressPayload, KeysInOrderPercentAsNumber) {
  EXPECT_EQ(support::dump_compact(runtime::progress_payload("start", "正在准备运行环境", 0)),
            R"({"step":"start","message":"正在准备运行环境","percent":0})");
  EXPECT_EQ(support::dump_compact(runtime::progress_payload("download", "核心组件", 255)),
            R"({"step":"download","message":"核心组件","percent":255})");
}

}  // namespace
