#include "shell/gtk/plugins.h"

namespace shell::gtk {
namespace {

class NoAutostart final : public Autostart {
 public:
  Status enable() override { return support::fail("autostart plugin not registered"); }
  Status disable() override { return support::fail("autostart plugin not registered"); }
  Result<bool> is_enabled() override { return support::fail("autostart plugin not registered"); }
};

}  // namespace

void register_plugins(CallRouter&, const Builder&, AppHandle&) {}

std::unique_ptr<Autostart> make_autostart(const Builder&, AppHandle&) { return std::make_unique<NoAutostart>(); }

std::vector<std::string> page_scripts(const Builder&) { return {}; }

}  // namespace shell::gtk
