// The fast index's commands.
#include "app/fast_index_commands/fast_index_commands.h"

#include <tuple>

#include "app/commands/command_answers.h"
#include "app/library_worker/scan_requests.h"
#include "app/options/options_service.h"
#include "indexer/roots/roots_manifest.h"
#include "library/i18n/i18n.h"
#include "library/options/options_store.h"

namespace torvel {
namespace {

// Answers the fast index's commands and carries out the switch. A switch call passes its refusals
// first, then marks itself as enabling and hands the session work to the blocking runner it was
// given. That work starts or stops the helper and may queue scans of the roots. Back in the
// caller, a failed switch-on falls back to plain scans, the preference is saved, the enabling mark
// is cleared and the new status is both emitted and returned.
std::string text(const char* key) { return translate_message(current_locale(), key); }

struct SupportedArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{arg_field("path", &SupportedArgs::path)}; }
};

struct SwitchArgs {
  bool enabled = false;
  // Left out, it counts as false, so a plain switch-on also queues the rescans.
  std::optional<bool> defer_scan;
  static constexpr auto fields() {
    return std::tuple{arg_field("enabled", &SwitchArgs::enabled), arg_field("deferScan", &SwitchArgs::defer_scan)};
  }
};

// Fails with the closed-channel text when there is no sender. The shutdown's accepting flag goes
// along to the enqueueing call.
Status<std::string> queue_scan(AppState& state, std::optional<Sender<LibraryWorkerRequest>>& sender,
                               const RootSetting& root, RootPolicy policy) {
  if (!sender) return Err(std::string(kClosedChannelText));
  return enqueue_root_scan(state.shutdown->accepting_scan_requests, *state.library_worker, *sender, root.path,
                           policy);
}

}  // namespace

Status<std::string> apply_fast_index_enabled(FastIndexState& fast_index, bool enabled, bool rescan,
                                             AppState& state, std::optional<Sender<LibraryWorkerRequest>> sender) {
  // Switching off ignores `rescan` and queues nothing; it also clears the message left by an
  // earlier failure.
  if (!enabled) {
    if (auto stopped = stop_fast_index_session(fast_index); !stopped) return stopped;
    auto message = fast_index.status_message.lock();
    if (!message) return Err(std::string(kPoisonedLockText));
    (*message)->reset();
    return {};
  }
  // When the index is already on, the running session is kept and the call goes straight to the
  // rescans.
  if (!fast_index.enabled.load()) {
    auto session = start_fast_index_session(fast_index.helper_options);
    if (!session) {
      const std::string failure =
          translate_message(current_locale(), "app.fast_index_start_failed", {{"error", session.error()}});
      // The text is stored as well as returned, so the status emitted after the failure carries it
      // too.
      if (auto message = fast_index.status_message.lock()) **message = failure;
      return Err(failure);
    }
    if (auto installed = install_fast_index_session(fast_index, std::move(*session)); !installed) return installed;
    auto message = fast_index.status_message.lock();
    if (!message) return Err(std::string(kPoisonedLockText));
    (*message)->reset();
  }
  if (!rescan) return {};
  auto roots = load_roots(state.library.paths);
  if (!roots) return Err(roots.error());
  for (const RootSetting& root : *roots) {
    if (root.policy == RootPolicy::Excluded) continue;
    // The first root that can't be queued ends the loop with its error; roots queued before it
    // stay queued.
    if (auto queued = queue_scan(state, sender, root, root.policy); !queued) return queued;
  }
  return {};
}

Result<std::string> set_fast_index_enabled(
    Shell& shell, AppState& state, bool enabled, bool defer_scan,
    const std::function<Status<std::string>(std::function<Status<std::string>()>)>& blocking) {
  if (!state.shutdown->accepting_scan_requests.load()) return Err(text("app.shutdown_in_progress"));
  if (!state.library_worker) return Err(text("app.fast_index_status_unavailable"));
  std::shared_ptr<FastIndexState> fast_index = state.library_worker->fast_index;
  // Lives until this function returns, so the operation count also covers the fallback scans, the
  // saving and the event.
  auto operation = begin_fast_index_operation(*fast_index);
  if (!operation) return Err(operation.error());
  // Sets the mark and reads the old value in one step, so of two simultaneous calls one goes on.
  // The refused one leaves the mark alone, because it belongs to the call still at work.
  if (fast_index->enabling.exchange(true)) return Err(text("app.fast_index_preparing"));
  std::optional<Sender<LibraryWorkerRequest>> sender;
  if (auto slot = state.library_worker->sender.lock()) {
    // Copied out so that the slot's lock isn't held during the blocking work.
    sender = **slot;
  } else {
    // Without this, each later switch would be refused as still preparing.
    fast_index->enabling.store(false);
    return Err(std::string(kPoisonedLockText));
  }
  const bool rescan = !defer_scan;
  // The work captures locals by reference, so `blocking` must not return before the work has
  // ended. The sender is copied into the call and stays usable for the fallback below.
  Status<std::string> outcome =
      blocking([&] { return apply_fast_index_enabled(*fast_index, enabled, rescan, state, sender); });
  // A failed switch-off or a deferred scan queues nothing here.
  if (!outcome && enabled && rescan) {
    // The index could not be used: the always roots are scanned by walking instead.
    if (auto roots = load_roots(state.library.paths)) {
      for (const RootSetting& root : *roots) {
        // A root that can't be queued doesn't stop the others, and the caller still gets the
        // switch's own error.
        if (root.policy == RootPolicy::Always) (void)queue_scan(state, sender, root, RootPolicy::Always);
      }
    }
  }
  if (state.options) {
    if (auto current = state.options->current.lock()) {
      AppOptions copy = **current;
      // True only after a successful switch-on: a request to enable whose helper failed to start
      // saves false, as does switching off.
      copy.fast_index_preferred = enabled && outcome.has_value();
      // The options in memory change only if the save succeeded, so the two stay in step.
      if (save_app_options(state.library.dir, copy)) **current = std::move(copy);
    }
  }
  // Cleared before the status is built, so that this call's event and answer don't report it as
  // still enabling.
  fast_index->enabling.store(false);
  const std::string status = fast_index_status_json(*fast_index);
  (void)shell.emit("fast-index-changed", status);
  // The event has gone out by now, so listeners hear of a failed switch as well.
  if (!outcome) return Err(outcome.error());
  return status;
}

Result<CommandAnswer> fast_index_status_command(CommandCall& call) {
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  if (!(*state)->library_worker) return Err(text("app.fast_index_status_unavailable"));
  return CommandAnswer::json(fast_index_status_json(*(*state)->library_worker->fast_index));
}

Result<CommandAnswer> fast_index_supported_command(CommandCall& call) {
  auto args = call.args<SupportedArgs>();
  if (!args) return Err(std::move(args.error()));
  const bool supported = fast_index_supported_for_root(args->path, [] { return ntfs::read_mount_table(); });
  return CommandAnswer::json(supported ? "true" : "false");
}

Result<CommandAnswer> set_fast_index_enabled_command(CommandCall& call) {
  auto args = call.args<SwitchArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  auto status = set_fast_index_enabled(call.shell(), **state, args->enabled, args->defer_scan.value_or(false),
                                       [&](std::function<Status<std::string>()> work) -> Status<std::string> {
                                         // Two results are nested here: the outer one tells
                                         // whether the work could be run, the inner one is the
                                         // work's own status. Both failures come out as one error
                                         // text.
                                         auto ran = call.blocking(std::move(work));
                                         if (!ran) return Err(std::move(ran.error()));
                                         return std::move(*ran);
                                       });
  if (!status) return Err(std::move(status.error()));
  return CommandAnswer::json(std::move(*status));
}

// The switch is the one marked as a task, since its handler waits for the blocking work; the other
// two only read and answer.
std::vector<CommandSpec> fast_index_command_rows() {
  return {
      {"fast_index_status", CommandRuns::Main, fast_index_status_command},
      {"fast_index_supported", CommandRuns::Main, fast_index_supported_command},
      {"set_fast_index_enabled", CommandRuns::Task, set_fast_index_enabled_command},
  };
}

}  // namespace torvel
