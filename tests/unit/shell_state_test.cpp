/*
 * Tests the shell's per-type state: StateRegistry holds one shared object per type, returned by
 * get<T> or null when absent. A second manage of the same type fails with a message naming the
 * type and keeps the first object, and Builder's chained manage keeps the first such error.
 * ProvisionLock becomes poisoned when a guard is unwound by an exception, after which lock()
 * refuses.
 */
#include <gtest/gtest.h>

#include "app/login.h"
#include "hotpatch/install.h"
#include "runtime/provision.h"
#include "shell/builder.h"
#include "shell/state.h"

namespace {

TEST(ManagedState, EachTypeOnceAndLookedUpByType) {
  shell::StateRegistry states;
  auto login = std::make_shared<app::ActiveLogin>();
  ASSERT_TRUE(states.manage(login));
  ASSERT_TRUE(states.manage(std::make_shared<runtime::ProvisionLock>()));
  EXPECT_EQ(states.get<app::ActiveLogin>(), login);
  EXPECT_EQ(states.get<hotpatch::HotpatchLock>(), nullptr);

  auto again = states.manage(std::make_shared<app::ActiveLogin>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "state for type 'app::ActiveLogin' is already being managed");
  EXPECT_EQ(states.get<app::ActiveLogin>(), login) << "the first registration stays";
}

TEST(ManagedState, BuilderKeepsTheFirstRegistrationError) {
  shell::Builder b;
  b.manage(std::make_shared<hotpatch::HotpatchLock>()).manage(std::make_shared<hotpatch::HotpatchLock>());
  ASSERT_TRUE(b.error);
  EXPECT_EQ(*b.error, "state for type 'hotpatch::HotpatchLock' is already being managed");
}

TEST(ManagedState, PoisonedWhenAHolderLeavesByException) {
  runtime::ProvisionLock lock;
  try {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("fault while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.poisoned());
  EXPECT_FALSE(lock.lock());
}

}  // namespace
