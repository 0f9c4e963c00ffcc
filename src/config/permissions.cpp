#include "config/permissions.h"

#include <fmt/format.h>

namespace config {
namespace {

// Local pages of window "main" may call the shell's commands.
class LocalMainOnly final : public shell::PermissionAuthority {
 public:
  std::optional<std::string> check(const std::string& command, const std::string& label, shell::Origin origin) const override {
    if (shell::is_local(origin) && label == "main") return std::nullopt;
    return fmt::format("Command {} not allowed by ACL", command);
  }
  std::size_t entries_for(const std::string&) const override { return 1; }
};

}  // namespace

std::shared_ptr<const shell::PermissionAuthority> permission_authority() { return std::make_shared<LocalMainOnly>(); }

}  // namespace config
