// The main window's reveal, its watchdog and the startup_ready command.
#include "app/lifecycle/reveal.h"

#include <chrono>
#include <cstdio>

namespace torvel {
namespace {

constexpr std::uint8_t kNotRevealed = 0;
constexpr std::uint8_t kRevealing = 1;
constexpr std::uint8_t kRevealed = 2;

std::uint8_t read_state(StartupRevealState& state) { return *state.value.lock_ignoring_poison(); }

Status<std::string> show_focus_and_close_splash(Shell& app) {
  if (!app.has_window("main")) return Err("main window is unavailable");
  if (auto shown = app.window("main", WindowOp::Show); !shown) return Err("show main window: " + shown.error());
  if (auto focused = app.window("main", WindowOp::Focus); !focused) {
    std::fprintf(stderr, "[startup] could not focus main window: %s\n", focused.error().c_str());
  }
  if (app.has_window("splash")) {
    if (auto closed = app.window("splash", WindowOp::Close); !closed) return Err("close splash window: " + closed.error());
  }
  return Ok();
}

}  // namespace

Status<std::string> reveal_main_window(Shell& app, StartupRevealState& state) {
  {
    auto value = state.value.lock_ignoring_poison();
    if (*value != kNotRevealed) return Ok();
    *value = kRevealing;
  }
  Status<std::string> result = show_focus_and_close_splash(app);
  *state.value.lock_ignoring_poison() = result ? kRevealed : kNotRevealed;
  return result;
}

void startup_watchdog(Shell& app, const std::shared_ptr<StartupRevealState>& state, Clock& clock) {
  using namespace std::chrono_literals;
  clock.sleep_for(8s);
  bool printed = false;
  while (read_state(*state) != kRevealed) {
    if (auto revealed = reveal_main_window(app, *state); !revealed && !printed) {
      std::fprintf(stderr, "[startup] watchdog is retrying main window reveal: %s\n", revealed.error().c_str());
      printed = true;
    }
    if (read_state(*state) != kRevealed) clock.sleep_for(250ms);
  }
}

Result<CommandAnswer> startup_ready_command(CommandCall& call) {
  if (call.window() != "main") return Err(kStartupReadyWindowText);
  auto reveal = call.shell().managed<StartupRevealState>();
  if (!reveal) return Err(state_not_managed_text(call.name()));
  if (auto revealed = reveal_main_window(call.shell(), *reveal); !revealed) return Err(std::move(revealed.error()));
  return CommandAnswer::json("null");
}

}  // namespace torvel
