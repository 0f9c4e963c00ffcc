/*
 * Turns the names a file dialog returned into the page's answer, refusing names that are not UTF-8
 * and, for open dialogs, names that are missing or of the wrong kind.
 */
#include "shell/file_choice.h"

#include <filesystem>
#include <system_error>

#include "support/utf8.h"

namespace shell {

std::string choice_problem(const std::string& name, ChoiceKind kind) {
  // A save dialog may name a file that does not exist yet, so nothing is checked.
  if (kind == ChoiceKind::save) return "";
  std::error_code ec;
  // Followed through links: a link to a picture is a picture.
  const auto st = std::filesystem::status(name, ec);
  // When status fails, ec holds the error and st has no known type, so an unreadable path is also
  // reported as not found.
  if (!std::filesystem::exists(st)) return "找不到 " + name + "，没有这个文件或文件夹，请重新选择";
  if (kind == ChoiceKind::folders) return std::filesystem::is_directory(st) ? "" : name + " 不是文件夹，请选一个文件夹";
  if (std::filesystem::is_directory(st)) return name + " 是文件夹，不是文件，请选文件";
  if (!std::filesystem::is_regular_file(st)) return name + " 不是普通文件，请选别的文件";
  return "";
}

support::Result<json> file_choice_answer(bool accepted, const std::vector<std::string>& names, bool multiple,
                                         ChoiceKind kind) {
  if (!accepted) return json(nullptr);
  // Every name is checked for UTF-8 before any is looked up, so that refusal wins over a missing
  // file.
  for (const auto& name : names)
    if (!support::is_valid_utf8(name)) return support::fail(std::string(kNameNotUtf8));
  for (const auto& name : names)
    if (auto problem = choice_problem(name, kind); !problem.empty()) return support::fail(problem);
  // With several allowed, an accepted dialog answers with a list, which may be empty.
  if (multiple) return json(names);
  if (names.empty()) return json(nullptr);
  return json(names.front());
}

}  // namespace shell
