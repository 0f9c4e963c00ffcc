#pragma once
// Reads a command's arguments from the page's payload by key. Every failure is the page's
// whole message, "invalid args `<key>` for command `<command>`: <reason>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/bridge.h"
#include "support/result.h"

namespace shell {

using support::Result;

// The whole message for an argument that is missing or of the wrong kind.
std::string invalid_arg(std::string_view key, std::string_view command, std::string_view reason);

// Each getter's reader turns the member's value into the argument, or gives the reason it does
// not fit (the JSON reader's mismatch text for the plain kinds).
class Args {
 public:
  // `command` is the name the messages give: the command as the page named it, or a plugin's
  // own command without its "plugin:<group>|" part.
  Args(const Invoke& call, std::string_view command) : payload_(call.payload), command_(command) {}

  // A required member, read by `read(const json&) -> Result<T>`.
  template <class Read>
  auto required(const char* key, Read read) const -> std::invoke_result_t<Read, const json&> {
    auto value = member(key);
    if (!value) return support::fail(value.error());
    if (!*value) return support::fail(missing(key));
    auto out = read(**value);
    if (!out) return support::fail(invalid(key, out.error()));
    return out;
  }

  // An optional member: absent or null is none.
  template <class Read>
  auto optional(const char* key, Read read) const
      -> Result<std::optional<typename std::invoke_result_t<Read, const json&>::value_type>> {
    using T = typename std::invoke_result_t<Read, const json&>::value_type;
    auto value = member(key);
    if (!value) return support::fail(value.error());
    if (!*value || (*value)->is_null()) return std::optional<T>();
    auto out = read(**value);
    if (!out) return support::fail(invalid(key, out.error()));
    return std::optional<T>(std::move(*out));
  }

  Result<std::string> string(const char* key) const { return required(key, read_string); }
  Result<std::optional<std::string>> optional_string(const char* key) const { return optional(key, read_string); }
  Result<bool> boolean(const char* key) const { return required(key, read_bool); }
  Result<json> object(const char* key) const { return required(key, read_object); }
  Result<json> array(const char* key) const { return required(key, read_array); }
  Result<std::vector<std::string>> strings(const char* key) const { return required(key, read_strings); }
  // Any value, as sent; absent is none.
  Result<std::optional<json>> any(const char* key) const;

  // The message for a member this command refuses for a reason of its own.
  std::string invalid(std::string_view key, std::string_view reason) const { return invalid_arg(key, command_, reason); }

  static Result<std::string> read_string(const json& v);
  static Result<bool> read_bool(const json& v);
  static Result<double> read_number(const json& v);
  static Result<json> read_object(const json& v);
  static Result<json> read_array(const json& v);
  static Result<std::vector<std::string>> read_strings(const json& v);
  // A non-negative integer id; `what` names it in the mismatch text ("a callback id").
  static auto read_id(const char* what) {
    return [what](const json& v) -> Result<std::uint64_t> { return read_unsigned(v, what); };
  }

 private:
  static Result<std::uint64_t> read_unsigned(const json& v, const char* what);
  // The member, nullptr when absent; a bytes payload is the whole message.
  Result<const json*> member(const char* key) const;
  std::string missing(const char* key) const;

  const Payload& payload_;
  std::string command_;
};

}  // namespace shell
