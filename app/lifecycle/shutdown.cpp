// The orderly shutdown. The order of run_shutdown's steps is the point of this file:
//   - scan requests are refused under the scan-request lock first, so a scan being queued is in
//     the worker's channel before Stop;
//   - everything is told to stop (gate, builder, faces, tags, fast index, ffmpeg, monitor) before
//     anything is joined, so no join waits for work that nobody asked to end;
//   - the library worker is joined before the thumbnail builder is shut down, since it queues
//     thumbnails until it ends, and the builder's writer stores its last results after that;
//   - the worker's sender is dropped last, so a retry still finds the channel's other end.
#include "app/lifecycle/shutdown.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "app/auto_tags/auto_tag_state.h"
#include "app/faces/face_state.h"
#include "app/fast_index/fast_index_state.h"
#include "app/library_worker/library_worker.h"
#include "app/library_worker/worker_startup.h"
#include "app/lifecycle/lifecycle_threads.h"
#include "app/lifecycle/reveal.h"
#include "app/thumbnails/thumbnail_service.h"
#include "indexer/video/ffmpeg_runner.h"
#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// Joins every thread taken out of `list`; true when one of them panicked. A poisoned list lock
// answers nullopt and leaves the list alone.
std::optional<bool> join_thread_list(Mutex<std::vector<NamedThread>>& list) {
  std::vector<NamedThread> threads;
  {
    auto guard = list.lock();
    if (!guard) return std::nullopt;
    threads = std::move(**guard);
    (*guard)->clear();
  }
  bool panicked = false;
  for (NamedThread& thread : threads) {
    if (!thread.join()) panicked = true;
  }
  return panicked;
}

void stop_faces(FaceState& faces, std::vector<std::string>& failures) {
  request_face_worker_stop(faces);
  std::optional<bool> panicked = join_thread_list(faces.threads);
  if (!panicked) {
    failures.emplace_back(kPoisonedLockText);
  } else if (*panicked) {
    failures.push_back(localised("app.face_run_failed", {{"error", "face worker panicked"}}));
  }
}

void stop_auto_tags(AutoTagState& tags, std::vector<std::string>& failures) {
  request_auto_tag_stop(tags);
  if (auto worker = tags.python_worker.lock()) kill_python_worker_tree(**worker);
  std::optional<bool> panicked = join_thread_list(tags.threads);
  if (!panicked) {
    failures.push_back(localised("autoTags.stateUnavailable"));
    return;
  }
  {
    auto jobs = tags.active_jobs.lock_ignoring_poison();
    tags.jobs_changed.wait(jobs.native(), [&] { return *jobs == 0; });
  }
  if (*panicked) failures.push_back(localised("autoTags.genericFailure"));
}

void stop_fast_index(FastIndexRuntime& runtime, FastIndexState* status, std::vector<std::string>& failures) {
  if (status != nullptr) request_fast_index_stop(runtime, *status);
  {
    auto operations = runtime.operations.lock();
    if (!operations) {
      failures.emplace_back(kPoisonedLockText);
      return;
    }
    runtime.operations_changed.wait(operations->native(), [&] { return **operations == 0; });
  }
  std::optional<bool> panicked = join_thread_list(runtime.warmups);
  if (!panicked) {
    failures.emplace_back(kPoisonedLockText);
    return;
  }
  if (status != nullptr) {
    std::shared_ptr<SessionHolder> holder;
    if (auto slot = status->session.lock()) {
      holder = std::move(**slot);
    } else {
      failures.emplace_back(kPoisonedLockText);
      return;
    }
    if (holder) {
      if (auto session = holder->lock()) {
        terminate_fast_index_helper(**session);
      } else {
        failures.emplace_back(kPoisonedLockText);
        return;
      }
    }
  }
  if (*panicked) failures.emplace_back("fast-index warmup thread panicked");
}

void publish(Shell& app, ShutdownState& shutdown, ShutdownPhase phase) {
  set_shutdown_status(shutdown.status, phase, std::nullopt);
  emit_shutdown_progress(&app, shutdown_progress_snapshot(shutdown.status));
}

}  // namespace

Status<std::string> start_shutdown_thread(Shell& app, std::function<void()> body) {
  auto threads = app.managed<LifecycleThreads>();
  if (!threads) return Err(std::string(kNoLifecycleThreadsText));
  return start_lifecycle_thread(*threads, "shutdown", "shutdown thread", std::move(body));
}

bool on_window_close_requested(Shell& app, std::string_view window) {
  if (window != "main") return false;
  auto state = app.managed<AppState>();
  if (state && state->shutdown->finished.load()) return false;
  begin_shutdown(app);
  return true;
}

bool on_exit_requested(Shell& app) {
  auto state = app.managed<AppState>();
  if (!state || state->shutdown->finished.load()) return false;
  begin_shutdown(app);
  return true;
}

void begin_shutdown(Shell& app, const ShutdownThreadStarter& start_thread) {
  std::shared_ptr<AppState> state = app.managed<AppState>();
  if (!state) return;
  ShutdownState& shutdown = *state->shutdown;
  if (shutdown.finished.load()) return;
  bool expected = false;
  if (!shutdown.started.compare_exchange_strong(expected, true)) return;
  shutdown.accepting_scan_requests.store(false);
  publish(app, shutdown, ShutdownPhase::Stopping);
  if (auto started = start_thread(app, [&app, state] { run_shutdown(app, state); }); !started) {
    // Left as it is, `started` would stay claimed and no close could ever try again.
    std::fprintf(stderr, "[shutdown] could not start the shutdown thread: %s\n", started.error().c_str());
    const ShutdownProgress failed{ShutdownPhase::Error, localised("app.shutdown_failed")};
    set_shutdown_status(shutdown.status, failed.phase, failed.message);
    shutdown.started.store(false);
    emit_shutdown_progress(&app, failed);
  }
}

void run_shutdown(Shell& app, const std::shared_ptr<AppState>& state) {
  ShutdownState& shutdown = *state->shutdown;
  LibraryWorkerService* worker = state->library_worker.get();
  ThumbnailService* thumbnails = state->thumbnails.get();
  std::shared_ptr<ThumbnailBuilder> builder = thumbnails != nullptr ? thumbnails->builder : nullptr;

  // Stop accepting, then tell everything to stop.
  if (worker != nullptr) {
    auto request_lock = worker->scan_request_lock->lock_ignoring_poison();
    shutdown.accepting_scan_requests.store(false);
  } else {
    shutdown.accepting_scan_requests.store(false);
  }
  if (thumbnails != nullptr) {
    auto pause_control = thumbnails->pause_control_lock->lock_ignoring_poison();
    state->import_gate->shut_down();
  } else {
    state->import_gate->shut_down();
  }
  if (builder) stop_thumbnail_builder(*builder);
  if (state->faces) request_face_worker_stop(*state->faces);
  if (state->auto_tags) request_auto_tag_stop(*state->auto_tags);
  if (state->fast_index_runtime && worker != nullptr)
    request_fast_index_stop(*state->fast_index_runtime, *worker->fast_index);
  forbid_media_processes();
  if (thumbnails != nullptr) thumbnails->resource_monitor_stop->store(true);
  if (worker != nullptr) {
    // Sent whether or not the slot's lock is poisoned: without Stop the worker would wait for its
    // next request for ever, and the join below with it.
    auto sender = worker->sender.lock_ignoring_poison();
    if (*sender) (void)(*sender)->send(worker_request::Stop{});
  }

  std::vector<std::string> failures;
  if (thumbnails != nullptr) {
    if (auto joined = join_named_thread(*thumbnails->resource_monitor_thread, "resource monitor"); !joined) {
      failures.push_back(std::move(joined.error()));
    }
  }
  if (auto stopped = stop_library_worker(*state); !stopped) failures.push_back(std::move(stopped.error()));
  if (state->faces) stop_faces(*state->faces, failures);
  if (state->auto_tags) stop_auto_tags(*state->auto_tags, failures);

  publish(app, shutdown, ShutdownPhase::Saving);
  if (auto stopped = stop_thumbnail_service(*state); !stopped) failures.push_back(std::move(stopped.error()));
  stop_media_processes();
  if (state->fast_index_runtime) {
    stop_fast_index(*state->fast_index_runtime, worker != nullptr ? worker->fast_index.get() : nullptr, failures);
  }
  if (worker != nullptr) {
    if (auto sender = worker->sender.lock()) (**sender).reset();
  }

  // The user sees one fixed text; the failures themselves are kept for whoever reads the log.
  for (const std::string& failure : failures) std::fprintf(stderr, "[shutdown] %s\n", failure.c_str());
  // This run's own outcome decides the exit: once `started` is cleared, a later close may run a
  // shutdown that finishes before this thread reads the shared flag again, and that run asks for
  // the exit itself.
  const bool finished = failures.empty();
  ShutdownProgress final_status{ShutdownPhase::Finished, std::nullopt};
  if (finished) {
    shutdown.finished.store(true);
  } else {
    final_status = ShutdownProgress{ShutdownPhase::Error, localised("app.shutdown_failed")};
  }
  set_shutdown_status(shutdown.status, final_status.phase, final_status.message);
  shutdown.started.store(false);
  emit_shutdown_progress(&app, final_status);
  if (!finished) return;
  // The exit ends the shell's loop, and a reveal after that would reach a shell that no longer
  // serves.
  if (auto reveal = app.managed<StartupRevealState>()) stop_startup_watchdog(*reveal);
  app.request_exit(0);
}

Status<std::string> join_named_thread(Mutex<std::optional<NamedThread>>& slot, std::string_view name) {
  std::optional<NamedThread> thread;
  {
    auto guard = slot.lock();
    if (!guard) return Err(std::string(kPoisonedLockText));
    thread = std::move(**guard);
    (*guard)->reset();
  }
  if (thread && !thread->join()) return Err(std::string(name) + " thread panicked");
  return Ok();
}

Result<CommandAnswer> shutdown_status_command(CommandCall& call) {
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  return CommandAnswer::json(serialize_shutdown_progress(shutdown_progress_snapshot((*state)->shutdown->status)));
}

}  // namespace torvel
