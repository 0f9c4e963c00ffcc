#include <gtest/gtest.h>

#include "app/states.h"
#include "shell/builder.h"
#include "shell/state.h"

namespace {

TEST(ManagedState, EachTypeOnceAndLookedUpByType) {
  shell::StateRegistry states;
  auto login = std::make_shared<app::ActiveLogin>();
  ASSERT_TRUE(states.manage(login));
  ASSERT_TRUE(states.manage(std::make_shared<app::ProvisionLock>()));
  EXPECT_EQ(states.get<app::ActiveLogin>(), login);
  EXPECT_EQ(states.get<app::HotpatchLock>(), nullptr);

  auto again = states.manage(std::make_shared<app::ActiveLogin>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "state for type 'app::ActiveLogin' is already being managed");
  EXPECT_EQ(states.get<app::ActiveLogin>(), login) << "the first registration stays";
}

TEST(ManagedState, BuilderKeepsTheFirstRegistrationError) {
  shell::Builder b;
  b.manage(std::make_shared<app::HotpatchLock>()).manage(std::make_shared<app::HotpatchLock>());
  ASSERT_TRUE(b.error);
  EXPECT_EQ(*b.error, "state for type 'app::HotpatchLock' is already being managed");
}

TEST(ManagedState, PoisonedWhenAHolderLeavesByException) {
  app::ProvisionLock lock;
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
