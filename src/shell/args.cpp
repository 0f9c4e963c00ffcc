/*
 * Builds the failure text, member lookup and readers behind Args. member finds the key in a JSON
 * payload. Each reader checks the JSON kind first and otherwise fails with the type_mismatch text,
 * which the header's getters prefix with the key and command.
 */
#include "shell/args.h"

#include <fmt/format.h>

namespace shell {

// Example: key path, command open and reason x give invalid args `path` for command `open`: x.
std::string invalid_arg(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The pointer points into the payload this Args refers to, so it holds only while that Invoke
// lives.
Result<const json*> Args::member(const char* key) const {
  const json* payload = std::get_if<json>(&payload_);
  if (!payload)
    return support::fail(invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                                  command_, key)));
  // A payload that is not an object has no members.
  if (!payload->is_object()) return nullptr;
  auto it = payload->find(key);
  return it == payload->end() ? nullptr : &*it;
}

std::string Args::missing(const char* key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

// Unlike optional(), an explicit null comes back as a JSON null, not none.
Result<std::optional<json>> Args::any(const char* key) const {
  auto value = member(key);
  if (!value) return support::fail(value.error());
  if (!*value) return std::optional<json>();
  return std::optional<json>(**value);
}

Result<std::string> Args::read_string(const json& v) {
  if (!v.is_string()) return support::fail(support::type_mismatch(v, "a string"));
  return v.get<std::string>();
}

Result<bool> Args::read_bool(const json& v) {
  if (!v.is_boolean()) return support::fail(support::type_mismatch(v, "a boolean"));
  return v.get<bool>();
}

// Integers and floats both pass; an integer above 2^53 may lose precision as a double.
Result<double> Args::read_number(const json& v) {
  if (!v.is_number()) return support::fail(support::type_mismatch(v, "a number"));
  return v.get<double>();
}

Result<json> Args::read_object(const json& v) {
  if (!v.is_object()) return support::fail(support::type_mismatch(v, "a map"));
  return v;
}

Result<json> Args::read_array(const json& v) {
  if (!v.is_array()) return support::fail(support::type_mismatch(v, "a sequence"));
  return v;
}

Result<std::vector<std::string>> Args::read_strings(const json& v) {
  if (!v.is_array()) return support::fail(support::type_mismatch(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return support::fail(support::type_mismatch(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// A negative number, or one written with a fraction or exponent, fails: only a non-negative
// integer parses as unsigned.
Result<std::uint64_t> Args::read_unsigned(const json& v, const char* what) {
  if (!v.is_number_unsigned()) return support::fail(support::type_mismatch(v, what));
  return v.get<std::uint64_t>();
}

}  // namespace shell
