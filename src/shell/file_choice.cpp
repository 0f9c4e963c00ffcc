#include "shell/file_choice.h"

#include "support/utf8.h"

namespace shell {

support::Result<json> file_choice_answer(bool accepted, const std::vector<std::string>& names, bool multiple) {
  if (!accepted) return json(nullptr);
  for (const auto& name : names)
    if (!support::is_valid_utf8(name)) return support::fail(std::string(kNameNotUtf8));
  if (multiple) return json(names);
  if (names.empty()) return json(nullptr);
  return json(names.front());
}

}  // namespace shell
