// The library-interaction notice, answered on the main thread: it moves the instant forward and
// passes over a poisoned lock.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/auto_tags/auto_tag_state.h"
#include "app/commands/command_dispatch.h"
#include "app/commands/tests/test_app.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class MainThreadCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("torvel-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_ = start_test_app(shell_, dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string call(const std::string& name, const json& args = json::object()) {
    const CommandAnswer a = shell_.invoke_and_wait(name, args);
    return (a.kind == CommandAnswer::Kind::Failure ? "error: " : "ok: ") + a.text;
  }

  fs::path dir_;
  HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
};

TEST_F(MainThreadCommands, LibraryInteractionMovesTheInstantAndPassesOverAPoisonedLock) {
  FakeClock clock;
  AutoTagState& runtime = *state_->auto_tags;
  runtime.clock = &clock;
  EXPECT_FALSE(runtime.last_library_interaction.lock_ignoring_poison()->has_value());

  EXPECT_EQ(call("notify_library_interaction"), "ok: null");
  EXPECT_EQ(*runtime.last_library_interaction.lock_ignoring_poison(), clock.now());
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(call("notify_library_interaction", json{{"ignored", true}}), "ok: null");
  const Clock::Instant second = clock.now();
  EXPECT_EQ(*runtime.last_library_interaction.lock_ignoring_poison(), second);

  runtime.last_library_interaction.lock()->poison();
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(call("notify_library_interaction"), "ok: null");
  EXPECT_EQ(*runtime.last_library_interaction.lock_ignoring_poison(), second);
}

}  // namespace
}  // namespace torvel
