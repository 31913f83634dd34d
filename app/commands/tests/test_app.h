// The application as the command tests drive it: AppState built on a library directory with the
// default options and no environment, managed by a headless shell whose commands go through the
// application's dispatcher.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "app/startup/startup.h"
#include "app/wiring/command_table.h"
#include "library/options/app_options.h"
#include "platform/shell/headless_shell.h"

namespace torvel {

// `shell` must outlive every use of the returned state.
inline std::shared_ptr<AppState> start_test_app(HeadlessShell& shell, const std::filesystem::path& library_dir) {
  StartupInputs inputs;
  inputs.library_dir = library_dir;
  inputs.options = default_app_options();
  std::shared_ptr<AppState> state = build_app_state(inputs, &shell, [](const char*) { return false; });
  shell.manage(state);
  shell.set_command_handler([&shell](CommandRequest& r) { return dispatch_command(shell, r); });
  return state;
}

// A test on an application of its own, on a fresh library directory that is removed afterwards;
// `call` answers "ok: " or "error: " and the command's answer text.
class TestAppCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("torvel-commands-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    state_ = start_test_app(shell_, dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    const CommandAnswer a = shell_.invoke_and_wait(name, args);
    return (a.kind == CommandAnswer::Kind::Failure ? "error: " : "ok: ") + a.text;
  }

  std::filesystem::path dir_;
  HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
};

}  // namespace torvel
