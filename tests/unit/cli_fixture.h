#pragma once
// A data folder whose "Bun" is a stand-in that runs Python, so that the CLI's entry script and
// the launcher script can be small Python programs written by each test.
#include <cstdlib>
#include <optional>
#include <string>

#include "child_helpers.h"
#include "fake_app.h"
#include "runtime/paths.h"
#include "temp_dir.h"

namespace testing_support {

struct CliFixture {
  TempDir data;
  FakeApp app{data.path()};
  runtime::RuntimePaths paths = runtime::paths_under(data.path());

  void install_bun() const { install_python_bun(paths.bun_exe); }
  // Bun plus a CLI entry script with this Python code.
  void install_cli(const std::string& python) const {
    install_bun();
    write_text(paths.cli_entry, python);
  }
  void install_launcher(const std::string& python) const {
    install_bun();
    write_text(paths.launcher_script, python);
  }
};

// Sets or removes one variable of this process for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace testing_support
