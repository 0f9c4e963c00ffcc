/*
 * Reads a HotpatchManifest from JSON, either as an object with the five string members or as an
 * array of five strings in member order. kFields and field_slot pair each member name with its
 * struct field by index, so both forms fill the struct through the same slot lookup. The text
 * entry point parses strictly with duplicate keys rejected, then hands the value to the value
 * reader.
 */
#include "hotpatch/manifest.h"

#include <fmt/format.h>

#include <array>

namespace hotpatch {

namespace {

using support::json;

// The members in declaration order, which is also the order of the array form.
constexpr std::array<const char*, 5> kFields = {"version", "url", "sha256", "signature", "minNative"};

// The index must be below 5, and the slots must stay in kFields order, or a name would fill the
// wrong field.
std::string* field_slot(HotpatchManifest& m, std::size_t i) {
  std::array<std::string*, 5> slots = {&m.version, &m.url, &m.sha256, &m.signature, &m.min_native};
  return slots[i];
}

}  // namespace

support::Result<HotpatchManifest> hotpatch_manifest_from_json(const json& value) {
  HotpatchManifest m;
  if (value.is_array()) {
    // Element types are checked before the length: ["1.0", 2] reports a type mismatch, while four
    // strings report "invalid length 4".
    for (std::size_t i = 0; i < value.size() && i < kFields.size(); ++i) {
      if (!value[i].is_string()) return support::fail(support::type_mismatch(value[i], "a string"));
      *field_slot(m, i) = value[i].get<std::string>();
    }
    if (value.size() < kFields.size())
      return support::fail(fmt::format("invalid length {}, expected struct HotpatchManifest with 5 elements", value.size()));
    if (value.size() > kFields.size())
      return support::fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    return m;
  }
  if (!value.is_object()) return support::fail(support::type_mismatch(value, "struct HotpatchManifest"));
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto it = value.find(kFields[i]);
    // Absent members are skipped here, so a member of the wrong type is reported before a missing
    // one; members outside kFields are ignored.
    if (it == value.end()) continue;
    if (!it->is_string()) return support::fail(support::type_mismatch(*it, "a string"));
    *field_slot(m, i) = it->get<std::string>();
  }
  for (const char* field : kFields)
    if (!value.contains(field)) return support::fail(fmt::format("missing field `{}`", field));
  return m;
}

support::Result<HotpatchManifest> hotpatch_manifest_from_json_text(std::string_view text) {
  auto value = support::parse_strict(text, {.reject_duplicate_keys = true});
  if (!value) return support::fail(value.error());
  return hotpatch_manifest_from_json(*value);
}

}  // namespace hotpatch
