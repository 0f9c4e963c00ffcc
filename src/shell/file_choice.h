#pragma once
// What the file dialog answers for the names the user chose. Names come as the file system
// holds them; the page can take only UTF-8, and a name it would receive mangled names no file.
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "support/result.h"

namespace shell {

inline constexpr std::string_view kNameNotUtf8 = "文件名不是 UTF-8 编码，改个名字再选";

// What the dialog was asked for: an open dialog must hand back things that are there and of
// that kind (its location entry lets a user type any name); a save dialog names a new file.
enum class ChoiceKind { files, folders, save };

// Why the name may not be handed over for that kind ("" when it may): it is missing, or a
// folder where files were asked for, or the other way round.
std::string choice_problem(const std::string& name, ChoiceKind kind);

// null for a cancelled dialog or no name; otherwise one path, or a list of paths when several
// may be chosen. Refused with kNameNotUtf8 when any name is not UTF-8, and with
// choice_problem's line for the first name that is not there or not of the kind asked for.
support::Result<json> file_choice_answer(bool accepted, const std::vector<std::string>& names, bool multiple,
                                         ChoiceKind kind);

}  // namespace shell
