// gtk::connect: the closure owns its function, and a throwing handler stays on our side.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "shell/gtk/gobject.h"

namespace {

using shell::gtk::GPtr;

// `name` becomes the instance's test name; `throws` makes the handler throw after recording the
// value.
struct Case {
  const char* name;
  bool throws;
};

class SignalTest : public ::testing::TestWithParam<Case> {};

TEST_P(SignalTest, HandlerRunsAndItsFunctionGoesWithTheObject) {
  GPtr<GSimpleAction> action(g_simple_action_new("act", G_VARIANT_TYPE_INT32));
  // Counting references to `seen` shows who holds the handler's function.
  auto seen = std::make_shared<int>(0);
  const bool throws = GetParam().throws;
  shell::gtk::connect<void(GSimpleAction*, GVariant*)>(action.get(), "activate", [seen, throws](GSimpleAction*, GVariant* v) {
    *seen = g_variant_get_int32(v);
    if (throws) throw std::runtime_error("handler failed");
  });
  EXPECT_EQ(seen.use_count(), 2);  // held by the closure

  // A throwing handler is expected to be reported on stderr as "activate threw: ..." rather than
  // escaping through g_action_activate.
  testing::internal::CaptureStderr();
  g_action_activate(G_ACTION(action.get()), g_variant_new_int32(7));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(*seen, 7);
  if (throws) EXPECT_NE(err.find("activate threw: handler failed"), std::string::npos) << err;
  else EXPECT_EQ(err, "");

  // Dropping the last reference destroys the action, and with it the closure's copy of `seen`.
  action.reset();
  EXPECT_EQ(seen.use_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Handlers, SignalTest, ::testing::Values(Case{"returns", false}, Case{"throws", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// When the function throws, call_guarded returns a value-initialized int, 0, after calling it
// exactly once.
TEST(CallGuardedTest, AThrowingCallGivesTheEmptyValue) {
  int calls = 0;
  auto fn = [&calls]() -> int {
    ++calls;
    throw std::runtime_error("no");
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(shell::gtk::call_guarded("a task", fn), 0);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
}

}  // namespace
