/*
 * Stands in for the shell's application handle in unit tests, so code under test runs against a
 * temporary data folder instead of a real window system. FakeApp hands out the data and resource
 * folders, keeps FakeWindow objects by label, and keeps emitted events, exit codes and tray calls
 * in fields the tests read after the call. FakeWindow and FakeAutostart note what they were asked
 * to do and can be made to fail through fail_with. Failure on the tray path is injected through
 * fail_menu_item, fail_menu and fail_tray.
 */
#pragma once
// An application handle for unit tests: a temp data folder, recorded window operations and events.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace testing_support {

// Every operation goes through record, so ops holds the whole call sequence; is_visible reports
// visible_, which starts false.
class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  shell::Status show() override { return record("show"); }
  shell::Status hide() override { return record("hide"); }
  shell::Status unminimize() override { return record("unminimize"); }
  shell::Status set_focus() override { return record("set_focus"); }
  // The flag is folded into the op text, so a test compares plain strings rather than a pair.
  shell::Status set_decorations(bool on) override { return record(on ? "decorations:on" : "decorations:off"); }
  // The URL is part of the op text, so a test can check which page was asked for.
  shell::Status navigate(const std::string& url) override { return record("navigate:" + url); }
  bool is_visible() const override { return visible_; }

  std::vector<std::string> ops;           // every operation asked for, in order
  std::optional<std::string> fail_with;   // when set, every operation fails with this text

 private:
  shell::Status record(const std::string& op);
  std::string label_;
  bool visible_ = false;
};

class FakeAutostart final : public shell::Autostart {
 public:
  shell::Status enable() override;
  shell::Status disable() override;
  // Never fails: it reports the enabled field as it stands, which a test may set before the call.
  shell::Result<bool> is_enabled() override { return enabled; }
  bool enabled = false;
  int enable_calls = 0;
  std::optional<std::string> fail_with;
};

class FakeApp final : public shell::AppHandle {
 public:
  // data_dir empty: the shell cannot name the data folder.
  explicit FakeApp(std::filesystem::path data_dir, std::filesystem::path resource_dir = {});

  shell::Result<std::filesystem::path> app_data_dir() const override;
  shell::Result<std::filesystem::path> resolve_resource(std::string_view relative) const override;
  const std::vector<std::string>& args() const override { return args_; }
  std::shared_ptr<shell::Window> get_window(std::string_view label) const override;
  void emit(const std::string& event, const support::ordered_json& payload) override;
  // Each event as compact JSON text, members in the order they were sent.
  std::vector<std::string> event_texts() const;
  shell::StateRegistry& states() override { return states_; }
  shell::Autostart& autostart() override { return autostart_; }
  const shell::AssetResolver* assets() const override { return assets_; }
  // Only records the code, so code that asks to quit keeps running and the test checks exit_codes
  // afterwards.
  void exit(int code) override { exit_codes.push_back(code); }
  std::optional<shell::Icon> default_window_icon() const override { return icon; }
  shell::Result<shell::MenuItem> create_menu_item(const std::string& id, const std::string& text) override;
  shell::Result<std::vector<shell::MenuItem>> create_menu(std::vector<shell::MenuItem> items) override;
  shell::Status build_tray(shell::TrayOptions options) override;

  // Defaults to a 32 by 32 icon with no pixel data; setting it to nullopt models a shell without a
  // default icon.
  std::optional<shell::Icon> icon = shell::Icon{32, 32, {}};
  std::optional<std::string> fail_menu_item, fail_menu, fail_tray;  // inject tray failures
  std::vector<shell::TrayOptions> trays;                             // trays built, in order
  std::vector<std::string> calls;                                    // tray calls, in order

  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  void set_args(std::vector<std::string> a) { args_ = std::move(a); }
  void set_assets(const shell::AssetResolver* a) { assets_ = a; }
  std::vector<std::pair<std::string, shell::json>> events() const;

  // Public so a test can set enabled or fail_with before the code under test reaches autostart().
  FakeAutostart autostart_;
  std::vector<int> exit_codes;

 private:
  std::filesystem::path data_dir_, resource_dir_;
  // Starts as a single program path with no flags, so code that reads flags sees none until
  // set_args replaces the list.
  std::vector<std::string> args_{"/usr/bin/vantaro"};
  // std::less<> makes the comparison transparent, so get_window can look up a string_view without
  // building a std::string.
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  shell::StateRegistry states_;
  const shell::AssetResolver* assets_ = nullptr;
  // Mutable, so const members can lock it too.
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, shell::json>> events_;
  std::vector<std::string> event_texts_;
};

}  // namespace testing_support
