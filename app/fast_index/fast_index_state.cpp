// The fast index's state, its switching, and the warm-up of volumes.
#include "app/fast_index/fast_index_state.h"

#include <iostream>

#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// Keeps the on/off state of the fast index and hands its helper session from install to stop. Each
// install, stop or stop request advances a generation counter, and a warm-up carries the
// generation it was started in, so its outcome counts only while that number is current and the
// index is on. The lifecycle lock in the runtime orders these switches, while the atomics let a
// warm-up poll for a change without locking. A warm-up thread asks the helper for the paths under
// one root, then passes the outcome on to be recorded as the volume's result and the status
// message.
std::string text(const char* key) { return translate_message(current_locale(), key); }

}  // namespace

// The fields are read one after another, so a snapshot taken during a switch can mix values from
// before and after it. With a poisoned message lock the message stays empty.
FastIndexStatus fast_index_status_snapshot(FastIndexState& state) {
  FastIndexStatus s;
  s.enabled = state.enabled.load();
  s.enabling = state.enabling.load();
  if (auto message = state.status_message.lock()) s.message = **message;
  return s;
}

std::string serialize_fast_index_status(const FastIndexStatus& status) {
  JsonWriter w;
  w.begin_object();
  w.key("available").value(status.available);
  w.key("enabled").value(status.enabled);
  w.key("enabling").value(status.enabling);
  w.key("message").value(status.message);
  w.end_object();
  return w.take();
}

std::string fast_index_status_json(FastIndexState& state) {
  return serialize_fast_index_status(fast_index_status_snapshot(state));
}

FastIndexOperation::~FastIndexOperation() {
  // A moved-from operation has a null runtime, so only the last holder lowers the count.
  if (!runtime_) return;
  if (auto count = runtime_->operations.lock()) {
    // The count is unsigned: lowering it at 0 would wrap to the largest value.
    if (**count > 0) --**count;
  }
  runtime_->operations_changed.notify_all();
}

Result<FastIndexOperation> begin_fast_index_operation(FastIndexState& state) {
  // Held until the count is raised, so a stop request comes either before the check, which
  // refuses, or after the operation is counted.
  auto flags = state.runtime->flags.lock();
  if (!flags) return Err(std::string(kPoisonedLockText));
  if ((*flags)->stop) return Err(text("app.shutdown_in_progress"));
  auto count = state.runtime->operations.lock();
  if (!count) return Err(std::string(kPoisonedLockText));
  if (**count != UINT64_MAX) ++**count;
  return FastIndexOperation(state.runtime);
}

Status<std::string> install_fast_index_session(FastIndexState& state, FastIndexSession session) {
  auto flags = state.runtime->flags.lock();
  if (!flags) return Err(std::string("fast-index lifecycle lock poisoned"));
  // The session was passed in by value and is not yet stored, so its helper has to be ended here.
  if ((*flags)->stop) {
    terminate_fast_index_helper(session);
    return Err(std::string("application is shutting down"));
  }
  ++(*flags)->generation;
  state.generation.fetch_add(1);
  {
    auto warmups = state.warmups.lock();
    if (!warmups) return Err(text("app.fast_index_status_unavailable"));
    (*warmups)->clear();
  }
  // Warm-up jobs share the holder, so the session outlives its slot for as long as one still uses
  // it.
  auto holder = std::make_shared<SessionHolder>(std::move(session));
  {
    auto slot = state.session.lock();
    if (!slot) return Err(text("app.fast_index_status_unavailable"));
    **slot = std::move(holder);
  }
  // Stored last, so switching on from off shows enabled only once the session is in its slot.
  state.enabled.store(true);
  return {};
}

Status<std::string> stop_fast_index_session(FastIndexState& state) {
  {
    auto flags = state.runtime->flags.lock();
    if (!flags) return Err(text("app.fast_index_status_unavailable"));
    // Either change makes a running warm-up's current() false, which ends its wait for the helper
    // and lets the join below finish.
    state.enabled.store(false);
    ++(*flags)->generation;
    state.generation.fetch_add(1);
  }
  {
    auto warmups = state.warmups.lock();
    if (!warmups) return Err(text("app.fast_index_status_unavailable"));
    (*warmups)->clear();
  }
  std::shared_ptr<SessionHolder> holder;
  {
    auto slot = state.session.lock();
    if (!slot) return Err(text("app.fast_index_status_unavailable"));
    holder = std::move(**slot);
  }
  std::vector<NamedThread> threads;
  {
    auto list = state.runtime->warmups.lock();
    if (!list) return Err(std::string("fast-index warmup lock poisoned"));
    threads = std::move(**list);
    (*list)->clear();
  }
  // The warm-up threads first: one of them may hold the session's lock for an enumeration.
  // A panicked one still lets the others finish (each ends on its own) before the failure.
  bool panicked = false;
  for (NamedThread& thread : threads) {
    if (!thread.join()) panicked = true;
  }
  if (panicked) return Err(std::string("fast-index warmup thread panicked"));
  // The holder is null when no session was installed; stopping then still succeeds.
  if (holder) {
    auto session = holder->lock();
    if (!session) return Err(std::string("fast-index session lock poisoned"));
    terminate_fast_index_helper(**session);
  }
  return {};
}

void request_fast_index_stop(FastIndexRuntime& runtime, FastIndexState& status) {
  // A panic under this lock must not keep the stop from being set.
  auto flags = runtime.flags.lock_ignoring_poison();
  flags->stop = true;
  ++flags->generation;
  status.generation.fetch_add(1);
  status.enabled.store(false);
}

std::string fast_index_fallback_message(const std::string& error) {
  return translate_message(current_locale(), "app.fast_index_fallback", {{"error", error}});
}

void record_fast_index_result(FastIndexState& state, const std::string& volume, std::uint64_t generation,
                              const Result<std::vector<std::filesystem::path>>& outcome) {
  // Checked again after each lock is taken, since a switch may happen during the wait. A result
  // from generation 3 is dropped once a stop has made it 4.
  const auto current = [&] { return state.enabled.load() && state.generation.load() == generation; };
  if (!current()) return;
  if (auto warmups = state.warmups.lock()) {
    if (!current()) return;
    (**warmups)[volume] = {outcome ? WarmupState::Succeeded : WarmupState::Failed, generation};
  }
  auto message = state.status_message.lock();
  if (!message || !current()) return;
  if (outcome) {
    (*message)->reset();
  } else {
    **message = fast_index_fallback_message(outcome.error());
  }
}

void fast_index_warmup_thread(WarmupJob job) {
  FastIndexState& state = *job.state;
  const auto current = [&] { return state.enabled.load() && state.generation.load() == job.generation; };
  if (!current()) return;
  std::optional<Result<std::vector<std::filesystem::path>>> outcome;
  {
    auto session = job.session->lock();
    // A stop (switching off, the shutdown) ends the wait for the helper's answer at once.
    if (session && current()) outcome = enumerate_via_fast_index(**session, job.root, [&] { return !current(); });
  }
  if (outcome && !*outcome) std::cerr << "[fast-index] warmup " << job.root << ": " << outcome->error() << '\n';
  if (!current()) return;
  {
    auto warmups = state.warmups.lock();
    if (!warmups) return;
    auto it = (*warmups)->find(job.volume);
    // Only an entry still pending from this job's generation may be settled. The lock is released
    // before recording, which takes it again.
    if (it == (*warmups)->end() || it->second.state != WarmupState::Pending ||
        it->second.generation != job.generation) {
      return;
    }
  }
  // With the generation still current, no outcome means the session's lock could not be taken.
  if (!outcome) {
    record_fast_index_result(state, job.volume, job.generation, Err(text("app.fast_index_status_unavailable")));
  } else {
    record_fast_index_result(state, job.volume, job.generation, *outcome);
  }
}

}  // namespace torvel
