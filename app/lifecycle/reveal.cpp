// The main window's reveal, its watchdog and the startup_ready command.
#include "app/lifecycle/reveal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace torvel {
namespace {

// Two callers compete for one reveal through a state byte: the page's command and the watchdog's
// loop. Whoever moves it from 0 to 1 under its lock does the window calls with that lock free,
// then writes 2 on success or 0 on failure, which opens the way for another try. The watchdog also
// holds the stop flag's lock around each attempt, taking it before the state's lock; keep that
// order.
constexpr std::uint8_t kNotRevealed = 0;
constexpr std::uint8_t kRevealing = 1;
constexpr std::uint8_t kRevealed = 2;

// The longest the watchdog sleeps before it looks at its stop flag again: what a stopped run
// waits for it at most.
constexpr std::chrono::milliseconds kStopCheckInterval{50};

std::uint8_t read_state(StartupRevealState& state) { return *state.value.lock_ignoring_poison(); }

bool stop_requested(StartupRevealState& state) { return *state.watchdog_stopped.lock_ignoring_poison(); }

// Sleeps `duration` on `clock` in pieces of at most kStopCheckInterval. False as soon as the
// watchdog is found stopped.
bool wait_unless_stopped(StartupRevealState& state, Clock& clock, std::chrono::nanoseconds duration) {
  // The deadline is fixed once, so sleeps that overrun do not add up: 250 ms takes about five
  // pieces of 50 ms, the last cut to what remains.
  const Clock::Instant deadline = clock.now() + duration;
  for (Clock::Instant now = clock.now(); now < deadline; now = clock.now()) {
    if (stop_requested(state)) return false;
    clock.sleep_for(std::min<std::chrono::nanoseconds>(kStopCheckInterval, deadline - now));
  }
  return !stop_requested(state);
}

Status<std::string> show_focus_and_close_splash(Shell& app) {
  if (!app.has_window("main")) return Err("main window is unavailable");
  if (auto shown = app.window("main", WindowOp::Show); !shown) return Err("show main window: " + shown.error());
  if (auto focused = app.window("main", WindowOp::Focus); !focused) {
    std::fprintf(stderr, "[startup] could not focus main window: %s\n", focused.error().c_str());
  }
  if (app.has_window("splash")) {
    // A failed close fails the whole reveal although the main window already shows; the next
    // attempt shows and focuses it again.
    if (auto closed = app.window("splash", WindowOp::Close); !closed)
      return Err("close splash window: " + closed.error());
  }
  return Ok();
}

}  // namespace

Status<std::string> reveal_main_window(Shell& app, StartupRevealState& state) {
  {
    auto value = state.value.lock_ignoring_poison();
    // Success here can also mean that another thread's reveal is still running and may yet fail.
    if (*value != kNotRevealed) return Ok();
    *value = kRevealing;
  }
  Status<std::string> result = show_focus_and_close_splash(app);
  *state.value.lock_ignoring_poison() = result ? kRevealed : kNotRevealed;
  return result;
}

void startup_watchdog(Shell& app, const std::shared_ptr<StartupRevealState>& state, Clock& clock) {
  using namespace std::chrono_literals;
  if (!wait_unless_stopped(*state, clock, 8s)) return;
  bool printed = false;
  for (;;) {
    {
      auto stopped = state->watchdog_stopped.lock_ignoring_poison();
      if (*stopped || read_state(*state) == kRevealed) return;
      if (auto revealed = reveal_main_window(app, *state); !revealed && !printed) {
        std::fprintf(stderr, "[startup] watchdog is retrying main window reveal: %s\n", revealed.error().c_str());
        printed = true;
      }
      // The state is read again because an Ok may come from another caller's unfinished reveal;
      // only 2 ends the loop.
      if (read_state(*state) == kRevealed) return;
    }
    // Waits outside the block above, since the wait takes the stop flag's lock itself and a stop
    // must get in between attempts.
    if (!wait_unless_stopped(*state, clock, 250ms)) return;
  }
}

void stop_startup_watchdog(StartupRevealState& state) { *state.watchdog_stopped.lock_ignoring_poison() = true; }

Result<CommandAnswer> startup_ready_command(CommandCall& call) {
  if (call.window() != "main") return Err(kStartupReadyWindowText);
  auto reveal = call.shell().managed<StartupRevealState>();
  if (!reveal) return Err(state_not_managed_text(call.name()));
  if (auto revealed = reveal_main_window(call.shell(), *reveal); !revealed)
    return Err(std::move(revealed.error()));
  return CommandAnswer::json("null");
}

}  // namespace torvel
