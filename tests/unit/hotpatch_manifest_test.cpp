/*
 * Checks the manifest reader against parsed JSON values and against raw text, pinning the exact
 * error message for each refusal. A manifest is accepted as an object holding the five string
 * members in any order, with unknown members ignored. It is also accepted as an array of exactly
 * five strings in declared order. The text entry point is tested on its own for a member given
 * twice, for missing members and for malformed text.
 */
#include <gtest/gtest.h>

#include <string>

#include "hotpatch/manifest.h"

namespace {

using hotpatch::hotpatch_manifest_from_json;
using hotpatch::hotpatch_manifest_from_json_text;
using support::json;

// All three spellings must give the same manifest: an object in declared order, an object
// reordered with an extra unknown member, and an array in the order version, url, sha256,
// signature, minNative.
TEST(HotpatchManifestReader, ObjectOrArrayOfTheFiveStrings) {
  const char* accepted[] = {
      R"({"version":"0.2.0","url":"http://h/p.tar.gz","sha256":"AB","signature":"cd","minNative":"0.1.0"})",
      R"({"minNative":"0.1.0","signature":"cd","sha256":"AB","url":"http://h/p.tar.gz","version":"0.2.0","extra":1})",
      R"(["0.2.0","http://h/p.tar.gz","AB","cd","0.1.0"])",
  };
  for (const char* text : accepted) {
    auto m = hotpatch_manifest_from_json(json::parse(text));
    // ASSERT ends the test at the first refusal, so the dereferences below never read an error
    // result.
    ASSERT_TRUE(m) << text << ": " << m.error();
    EXPECT_EQ(m->version, "0.2.0") << text;
    EXPECT_EQ(m->url, "http://h/p.tar.gz") << text;
    EXPECT_EQ(m->sha256, "AB") << text;
    EXPECT_EQ(m->signature, "cd") << text;
    EXPECT_EQ(m->min_native, "0.1.0") << text;
  }
}

TEST(HotpatchManifestReader, RefusalsTable) {
  struct Case {
    const char* json_text;
    const char* error;
  };
  // With several members missing, the first in declared order is named, so {} reports version.
  // Arrays of 4 or 0 report the expected count of 5, while 6 reports "expected fewer elements"
  // instead.
  const Case cases[] = {
      {R"({"version":"0.2.0","url":"u","sha256":"s","signature":"g"})", "missing field `minNative`"},
      {R"({"url":"u","sha256":"s","signature":"g","minNative":"m"})", "missing field `version`"},
      {R"({})", "missing field `version`"},
      {R"({"version":5,"url":"u","sha256":"s","signature":"g","minNative":"m"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"version":"v","url":null,"sha256":"s","signature":"g","minNative":"m"})",
       "invalid type: null, expected a string"},
      {R"({"version":"v","url":"u","sha256":["s"],"signature":"g","minNative":"m"})",
       "invalid type: a sequence, expected a string"},
      {R"("0.2.0")", "invalid type: string \"0.2.0\", expected struct HotpatchManifest"},
      {"null", "invalid type: null, expected struct HotpatchManifest"},
      {"true", "invalid type: boolean `true`, expected struct HotpatchManifest"},
      {R"(["v","u","s","g"])", "invalid length 4, expected struct HotpatchManifest with 5 elements"},
      {R"([])", "invalid length 0, expected struct HotpatchManifest with 5 elements"},
      {R"(["v","u","s","g","m","x"])", "invalid length 6, expected fewer elements in array"},
      {R"(["v","u",3,"g","m"])", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    auto m = hotpatch_manifest_from_json(json::parse(c.json_text));
    ASSERT_FALSE(m) << c.json_text;
    EXPECT_EQ(m.error(), c.error) << c.json_text;
  }
}

// The duplicate is refused even though both values are valid strings. With only version given, the
// next member in order, url, is reported.
TEST(HotpatchManifestReader, FromTextRefusesAMemberGivenTwice) {
  auto twice = hotpatch_manifest_from_json_text(
      R"({"version":"0.2.0","url":"u","sha256":"s","signature":"g","minNative":"m","version":"0.3.0"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `version`");

  auto once = hotpatch_manifest_from_json_text(R"({"version":"0.2.0","url":"u","sha256":"s","signature":"g","minNative":"m"})");
  ASSERT_TRUE(once) << once.error();
  EXPECT_EQ(once->version, "0.2.0");

  auto missing = hotpatch_manifest_from_json_text(R"({"version":"0.2.0"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `url`");

  // Only failure is checked for truncated text; its message is not pinned.
  EXPECT_FALSE(hotpatch_manifest_from_json_text("{"));
}

}  // namespace
