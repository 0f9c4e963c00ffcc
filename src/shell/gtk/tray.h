#pragma once
// Tray icons (app indicators) with their menus.
#include <memory>
#include <vector>

#include "shell/app_handle.h"

namespace shell::gtk {

class Trays {
 public:
  explicit Trays(AppHandle& app);
  ~Trays();
  Status build(TrayOptions options);

 private:
  struct Entry;
  AppHandle& app_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace shell::gtk
