// The library-interaction notice, answered on the main thread: it moves the instant forward and
// passes over a poisoned lock.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/auto_tags/auto_tag_state.h"
#include "app/commands/tests/test_app.h"

namespace torvel {
namespace {

using nlohmann::json;

using MainThreadCommands = TestAppCommands;

// A fake clock replaces the runtime's own, so time moves only on advance and the stored instant
// can be compared exactly. The notice must store the current instant on each call until the lock
// is poisoned.
TEST_F(MainThreadCommands, LibraryInteractionMovesTheInstantAndPassesOverAPoisonedLock) {
  FakeClock clock;
  AutoTagState& runtime = *state_->auto_tags;
  runtime.clock = &clock;
  EXPECT_FALSE(runtime.last_library_interaction.lock_ignoring_poison()->has_value());

  EXPECT_EQ(call("notify_library_interaction"), "ok: null");
  EXPECT_EQ(*runtime.last_library_interaction.lock_ignoring_poison(), clock.now());
  clock.advance(std::chrono::milliseconds(100));
  // An argument the command does not know is no error.
  EXPECT_EQ(call("notify_library_interaction", json{{"ignored", true}}), "ok: null");
  const Clock::Instant second = clock.now();
  EXPECT_EQ(*runtime.last_library_interaction.lock_ignoring_poison(), second);

  runtime.last_library_interaction.lock()->poison();
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(call("notify_library_interaction"), "ok: null");
  // The clock has moved another 100 ms, but the instant is still the second one: the call
  // succeeded without storing anything.
  EXPECT_EQ(*runtime.last_library_interaction.lock_ignoring_poison(), second);
}

}  // namespace
}  // namespace torvel
