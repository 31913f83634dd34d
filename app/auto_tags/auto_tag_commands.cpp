// The tagging control commands (auto_tag_commands.h).
#include "app/auto_tags/auto_tag_commands.h"

#include <tuple>
#include <unordered_set>

#include "app/app_state.h"
#include "app/auto_tags/auto_tag_scan.h"
#include "app/background_threads.h"
#include "app/commands/command_answers.h"
#include "indexer/auto_tags/auto_tag_setup.h"
#include "indexer/auto_tags/python_worker.h"
#include "indexer/auto_tags/setup_failure.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

std::string text(const char* key) { return translate_message(current_locale(), key); }

struct ScanArgs {
  std::vector<std::int64_t> ids;
  static constexpr auto fields() { return std::tuple{arg_field("ids", &ScanArgs::ids)}; }
};

// Starts the scan thread and registers it; the caller holds the control lock.
void start_scan_thread(const std::shared_ptr<AutoTagState>& tags, std::vector<std::int64_t> ids) {
  // Zeroed before the thread is spawned, so the reset cannot overlap with anything the new scan
  // does to the counter.
  tags->sidecar_warnings.store(0);
  // The closure holds its own shared_ptr, so the tagging state lives as long as the scan does,
  // even if the application record's handle is replaced meanwhile.
  register_background_thread(tags->threads, spawn_named("auto-tag-scan", [tags, ids = std::move(ids)] {
                               auto_tag_scan_thread(tags, ids);
                             }));
}

// Empties the queue of photos waiting for the setup to end. A poisoned queue lock is passed over,
// since the callers are already reporting a stop or a failure.
void drop_pending(AutoTagState& tags) {
  if (auto pending = tags.pending_ids.lock()) (*pending)->clear();
}

// Hands back a copy of the shared handle, so the command body keeps the state alive by itself. A
// null handle becomes a localised refusal here, which lets the bodies dereference it without a
// check.
Result<std::shared_ptr<AutoTagState>> tags_of(CommandCall& call) {
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  if (!(*state)->auto_tags) return Err(text("autoTags.stateUnavailable"));
  return (*state)->auto_tags;
}

}  // namespace

void collect_unique_ids(std::vector<std::int64_t>& pending, std::span<const std::int64_t> ids) {
  // Seeding the set with what is already queued removes repeats on both sides: pending {3, 5} with
  // ids {5, 7, 7} becomes {3, 5, 7}. The first occurrence decides the position.
  std::unordered_set<std::int64_t> seen(pending.begin(), pending.end());
  for (std::int64_t id : ids) {
    if (seen.insert(id).second) pending.push_back(id);
  }
}

std::string failure_message_text(std::string_view failure) { return setup_failure_message(failure); }

Result<AutoTagRunStatus> auto_tag_status_of(AutoTagState& tags) {
  auto status = tags.status.lock();
  if (!status) return Err(auto_tag_state_unavailable());
  return **status;
}

Status<> prepare_auto_tag_model(const std::shared_ptr<AutoTagState>& tags) {
  // Locks nest in one order throughout these functions: control, then status, then pending_ids.
  // Taking them the other way round in new code could deadlock with a start or with the end of a
  // setup.
  auto control = tags->control.lock();
  if (!control) return Err(auto_tag_state_unavailable());
  if ((*control)->shutdown_requested) return Err(text("autoTags.genericFailure"));
  {
    auto status = tags->status.lock();
    if (!status) return Err(auto_tag_state_unavailable());
    AutoTagRunStatus& s = **status;
    // Asking again is a success that starts nothing. The ready test comes before the running test,
    // so a prepare request during a scan with a ready model succeeds too.
    if (s.ready || s.preparing) return {};
    if (s.running) return Err(text("autoTags.alreadyRunning"));
    s.preparing = true;
    s.done = s.total = s.failed = 0;
    s.message = LocalText::message("autoTags.preparing");
  }
  // Clears a stop left by an earlier job. The setup thread reads this flag at its end, so a stale
  // true would report a successful setup as stopped and drop its queued photos.
  tags->stop_requested.store(false);
  register_background_thread(tags->threads,
                             spawn_named("auto-tag-setup", [tags] { auto_tag_setup_thread(tags); }));
  return {};
}

Status<> start_auto_tag_scan(const std::shared_ptr<AutoTagState>& tags, std::span<const std::int64_t> given) {
  std::vector<std::int64_t> ids = remove_repeated_ids(given);
  // An empty selection is refused before any lock is taken, so it gets this answer whatever the
  // runtime is doing.
  if (ids.empty()) return Err(text("autoTags.selectPhotos"));
  auto control = tags->control.lock();
  if (!control) return Err(auto_tag_state_unavailable());
  if ((*control)->shutdown_requested) return Err(text("autoTags.genericFailure"));
  {
    // Released before the thread starts, so that the job can update the status at once.
    auto status = tags->status.lock();
    if (!status) return Err(auto_tag_state_unavailable());
    AutoTagRunStatus& s = **status;
    if (s.running) return Err(text("autoTags.alreadyRunning"));
    // While the model is being prepared no scan thread starts: the photos join the queue and the
    // call succeeds. auto_tag_setup_thread starts their scan later. This test must precede the
    // ready test, because ready is normally still false here and the request would be refused.
    if (s.preparing) {
      auto pending = tags->pending_ids.lock();
      if (!pending) return Err(auto_tag_state_unavailable(std::move(*status)));
      collect_unique_ids(**pending, ids);
      s.queued = true;
      s.current_file.reset();
      return {};
    }
    if (!s.ready) return Err(text("autoTags.modelRequired"));
    // Set under the status lock before the thread exists, so a second start that gets the control
    // lock next sees it and is refused.
    s.running = true;
    s.queued = false;
    s.done = s.total = s.failed = 0;
    s.current_file.reset();
    s.message = LocalText::message("autoTags.scanning");
  }
  tags->stop_requested.store(false);
  start_scan_thread(tags, std::move(ids));
  return {};
}

void stop_auto_tag_scan(AutoTagState& tags) {
  // The flag goes up before the worker is killed: a setup that fails because its worker died then
  // finds the flag set and reports a stop, not a failure. The control lock is not taken, so a stop
  // need not wait for a start in progress.
  tags.stop_requested.store(true);
  if (auto slot = tags.python_worker.lock()) kill_python_worker_tree(**slot);
}

void auto_tag_setup_thread(const std::shared_ptr<AutoTagState>& tags) {
  // Declared first and so destroyed last: the job still counts until the locks below are released
  // and the thread of a queued scan is registered.
  AutoTagJob job(*tags);
  const Status<> outcome = run_auto_tag_setup(*tags);
  if (!outcome) stop_worker_process(*tags);
  // Held to the end of the function, so no start command can slip in between publishing the
  // outcome and registering the queued scan's thread.
  auto control = tags->control.lock();
  if (!control) return;
  std::vector<std::int64_t> ids;
  {
    auto status = tags->status.lock();
    if (!status) return;
    AutoTagRunStatus& s = **status;
    s.preparing = false;
    // A stop or shutdown outranks the outcome: even a setup that succeeded is reported as stopped,
    // and its queued photos are dropped instead of scanned.
    if (tags->stop_requested.load() || (*control)->shutdown_requested) {
      s.queued = false;
      s.current_file.reset();
      s.message = LocalText::message("autoTags.setupStopped");
      drop_pending(*tags);
    } else if (!outcome) {
      s.ready = false;
      s.queued = false;
      s.current_file.reset();
      s.failed = 1;
      s.message = setup_failure_text(outcome.error());
      drop_pending(*tags);
    } else {
      // Queue and status change under both locks together, so a photo added by start_auto_tag_scan
      // is either in this batch or meets the status that follows it.
      auto pending = tags->pending_ids.lock();
      if (!pending) return;
      ids = begin_queued_scan(s, **pending);
    }
  }
  // Still empty after a stop, a failure or a setup with nothing queued, and then no scan starts.
  // The status lock is already released, so the new thread can report at once.
  if (!ids.empty()) start_scan_thread(tags, std::move(ids));
}

std::vector<CommandSpec> auto_tag_control_command_rows() {
  // Wraps a body so that it runs with a tagging state that is present; a failed lookup is answered
  // before the body is called.
  const auto with_tags = [](auto body) {
    return [body](CommandCall& call) -> Result<CommandAnswer> {
      auto tags = tags_of(call);
      if (!tags) return Err(std::move(tags.error()));
      return body(call, *tags);
    };
  };
  return {
      {"auto_tag_status", CommandRuns::Main,
       with_tags([](CommandCall& call, const std::shared_ptr<AutoTagState>& tags) -> Result<CommandAnswer> {
         auto status = auto_tag_status_of(*tags);
         if (!status) return Err(std::move(status.error()));
         return CommandAnswer::json(auto_tag_status_json(*status, requested_locale(call)));
       })},
      {"prepare_auto_tag_model", CommandRuns::Main,
       with_tags([](CommandCall&, const std::shared_ptr<AutoTagState>& tags) -> Result<CommandAnswer> {
         if (auto started = prepare_auto_tag_model(tags); !started) return Err(std::move(started.error()));
         return CommandAnswer::json("null");
       })},
      {"start_auto_tag_scan", CommandRuns::Main,
       with_tags([](CommandCall& call, const std::shared_ptr<AutoTagState>& tags) -> Result<CommandAnswer> {
         auto args = call.args<ScanArgs>();
         if (!args) return Err(std::move(args.error()));
         if (auto started = start_auto_tag_scan(tags, args->ids); !started) return Err(std::move(started.error()));
         return CommandAnswer::json("null");
       })},
      {"stop_auto_tag_scan", CommandRuns::Main,
       with_tags([](CommandCall&, const std::shared_ptr<AutoTagState>& tags) -> Result<CommandAnswer> {
         stop_auto_tag_scan(*tags);
         return CommandAnswer::json("null");
       })},
  };
}

}  // namespace torvel
