/*
 * Reads the manifest and installed.json into their structs through read_string_fields. Also writes
 * installed.json's text, the status answer and the trimmed registry.
 */
#include "runtime/manifest.h"

#include <array>
#include <fmt/format.h>
#include <span>
#include <utility>

namespace runtime {
namespace {

using support::json;

// Reads required string members into the given fields, in the style of the JSON reader:
// a non-object names the record, a member of another type names "a string", and a missing
// member is named after the type checks. Other members are ignored.
using Field = std::pair<const char*, std::string*>;

// Runs two passes, so every present member is type-checked before any absence is reported. For
// example, {"bunVersion": 1} with no other members fails on the type, not on the missing fields.
// The fields may be partly filled when it fails.
support::Status read_string_fields(const json& value, std::string_view record, std::span<const Field> fields) {
  if (!value.is_object()) return support::fail(support::type_mismatch(value, record));
  for (const auto& [key, out] : fields) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_string()) return support::fail(support::type_mismatch(*it, "a string"));
    *out = it->get<std::string>();
  }
  for (const auto& [key, out] : fields) {
    if (!value.contains(key)) return support::fail(fmt::format("missing field `{}`", key));
  }
  return {};
}

}  // namespace

support::Result<RuntimeManifest> runtime_manifest_from_json(const json& value) {
  RuntimeManifest m;
  // The array order decides which missing member is named first.
  const std::array<Field, 4> fields{{
      {"bunVersion", &m.bun_version},
      {"opencliPkg", &m.opencli_pkg},
      {"opencliVersion", &m.opencli_version},
      {"registry", &m.registry},
  }};
  if (auto st = read_string_fields(value, "struct RuntimeManifest", fields); !st) return support::fail(st.error());
  return m;
}

support::Result<Installed> parse_installed(std::string_view text) {
  // Duplicate keys are refused, so a repeated bunVersion cannot hide an earlier value.
  auto value = support::parse_strict(text, {.reject_duplicate_keys = true});
  if (!value) return support::fail(value.error());
  Installed inst;
  const std::array<Field, 2> fields{{
      {"bunVersion", &inst.bun_version},
      {"opencliVersion", &inst.opencli_version},
  }};
  if (auto st = read_string_fields(*value, "struct Installed", fields); !st) return support::fail(st.error());
  return inst;
}

std::string installed_text(const Installed& installed) {
  // Each value is emitted as a JSON string literal, with quotes and escapes, so a version that
  // holds a quote can still be read back by parse_installed.
  auto str = [](const std::string& s) { return support::dump_compact(json(s)); };
  return fmt::format("{{\n  \"bunVersion\": {},\n  \"opencliVersion\": {}\n}}", str(installed.bun_version),
                     str(installed.opencli_version));
}

std::string serialize_runtime_status(const RuntimeStatus& s) {
  // ordered_json keeps insertion order, so the keys appear exactly in this order.
  support::ordered_json v;
  v["bunInstalled"] = s.bun_installed;
  v["bunVersion"] = s.bun_version;
  v["opencliInstalled"] = s.opencli_installed;
  v["opencliVersion"] = s.opencli_version;
  v["stale"] = s.stale;
  v["ready"] = s.ready;
  return support::dump_compact(v);
}

std::string trim_registry(std::string_view registry) {
  auto end = registry.find_last_not_of('/');
  return std::string(end == std::string_view::npos ? std::string_view{} : registry.substr(0, end + 1));
}

}  // namespace runtime
