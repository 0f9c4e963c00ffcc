/*
 * Gives tests in-memory windows, an autostart switch and an app that record each call and can be
 * told to fail through optional messages the test sets. A call that is set to fail is still
 * recorded, but the state it would change stays as it was. Tests then read the recorded calls,
 * events and trays to see what the code under test did and in what order. Only the event lists are
 * guarded by a mutex, so events may be emitted from other threads, while the other records are not
 * locked.
 */
#include "fake_app.h"

namespace testing_support {

shell::Status FakeWindow::record(const std::string& op) {
  // The operation is recorded before the failure check, so refused calls still show in ops.
  ops.push_back(op);
  if (fail_with) return support::fail(*fail_with);
  if (op == "show") visible_ = true;
  if (op == "hide") visible_ = false;
  return {};
}

shell::Status FakeAutostart::enable() {
  // Counts every attempt, failed ones included; disable keeps no count.
  ++enable_calls;
  if (fail_with) return support::fail(*fail_with);
  enabled = true;
  return {};
}

shell::Status FakeAutostart::disable() {
  if (fail_with) return support::fail(*fail_with);
  enabled = false;
  return {};
}

FakeApp::FakeApp(std::filesystem::path data_dir, std::filesystem::path resource_dir)
    : data_dir_(std::move(data_dir)), resource_dir_(std::move(resource_dir)) {}

shell::Result<std::filesystem::path> FakeApp::app_data_dir() const {
  // An empty data path makes this fail with "no home folder", and an empty resource path does the
  // same for resources below.
  if (data_dir_.empty()) return support::fail("no home folder");
  return data_dir_;
}

shell::Result<std::filesystem::path> FakeApp::resolve_resource(std::string_view relative) const {
  if (resource_dir_.empty()) return support::fail("no resource folder");
  return resource_dir_ / relative;
}

std::shared_ptr<shell::Window> FakeApp::get_window(std::string_view label) const {
  auto it = windows_.find(label);
  // An unknown label gives a null pointer, not an error.
  return it == windows_.end() ? nullptr : it->second;
}

void FakeApp::emit(const std::string& event, const support::ordered_json& payload) {
  std::lock_guard<std::mutex> l(mu_);
  // The ordered payload is dumped and parsed again to turn it into shell::json; the text list
  // keeps "event payload" lines for exact comparison.
  events_.emplace_back(event, shell::json::parse(payload.dump()));
  event_texts_.push_back(event + " " + payload.dump());
}

std::vector<std::string> FakeApp::event_texts() const {
  std::lock_guard<std::mutex> l(mu_);
  // Returns a copy taken under the lock, so callers never read the list while another thread
  // appends.
  return event_texts_;
}

std::vector<std::pair<std::string, shell::json>> FakeApp::events() const {
  std::lock_guard<std::mutex> l(mu_);
  return events_;
}

shell::Result<shell::MenuItem> FakeApp::create_menu_item(const std::string& id, const std::string& text) {
  calls.push_back("menu_item:" + id);
  if (fail_menu_item) return support::fail(*fail_menu_item);
  return shell::MenuItem{id, text};
}

shell::Result<std::vector<shell::MenuItem>> FakeApp::create_menu(std::vector<shell::MenuItem> items) {
  calls.push_back("menu");
  if (fail_menu) return support::fail(*fail_menu);
  return items;
}

shell::Status FakeApp::build_tray(shell::TrayOptions options) {
  calls.push_back("tray:" + options.id);
  if (fail_tray) return support::fail(*fail_tray);
  // Trays are kept only when building succeeds, while calls records the attempt either way.
  trays.push_back(std::move(options));
  return {};
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  auto w = std::make_shared<FakeWindow>(label);
  // A second window with the same label replaces the first in the map.
  windows_[label] = w;
  return w;
}

}  // namespace testing_support
