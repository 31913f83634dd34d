// The face state's services: the status and its event, starting and stopping runs, the first run's
// sidecar catch-up.
#include "app/faces/face_state.h"

#include "app/background_threads.h"
#include "indexer/faces/face_sidecars.h"
#include "indexer/write_locks/write_locks.h"
#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {

std::string face_status_json(const FaceStatus& s, std::string_view locale) {
  JsonWriter w;
  w.begin_object();
  w.key("available").value(s.available);
  w.key("running").value(s.running);
  w.key("processed").value(static_cast<std::uint64_t>(s.processed));
  w.key("total").value(static_cast<std::uint64_t>(s.total));
  w.key("detected").value(static_cast<std::uint64_t>(s.detected));
  w.key("error");
  if (s.error) w.value(s.error->in(locale));
  else w.null();
  w.key("provider").value(s.provider);
  w.end_object();
  return w.take();
}

// Takes the status lock itself, so callers let go of it first. The error text is put into the
// current locale here, as no locale is passed.
void emit_face_progress(FaceState& faces) {
  auto status = faces.status.lock();
  if (!status) return;
  if (faces.app != nullptr) (void)faces.app->emit("face-progress", face_status_json(**status));
}

void emit_face_signal(FaceState& faces, const char* name) {
  if (faces.app != nullptr) (void)faces.app->emit(name, "true");
}

Status<std::string> start_face_worker(const std::shared_ptr<FaceState>& faces) {
  auto control = faces->control.lock();
  if (!control) return Err(localised("app.face_lock_unavailable"));
  // Read under the control lock, which request_face_worker_stop holds while it sets the flag. Once
  // that call has returned, no further thread can be started and registered behind the shutdown's
  // back.
  if (faces->shutting_down.load()) {
    return Err(localised("app.face_run_failed", {{"error", "application is shutting down"}}));
  }
  // The exchange lets one caller at most go on to create a thread. The worker clears active before
  // it reads rescan_requested, so a request set before this call either starts a thread here or is
  // seen by the run that is ending.
  if (faces->active.exchange(true)) return Ok();
  // The new run itself answers the request. Left set, the flag would make each finished run start
  // another.
  faces->rescan_requested = false;
  // An earlier stop leaves this flag set; without the reset the new run would end at its first
  // check.
  faces->stop = false;
  if (auto status = faces->status.lock()) {
    (*status)->running = true;
    (*status)->error.reset();
  }
  // Sent before the thread exists, so that the event with running true comes ahead of those the
  // run sends.
  emit_face_progress(*faces);
  NamedThread thread;
  try {
    // The thread's own shared_ptr keeps the state alive until the run is over.
    thread = spawn_named("face-worker", [faces] { run_face_worker(faces); });
  } catch (const std::exception& e) {
    // No thread: neither flag may stay set.
    if (auto status = faces->status.lock()) (*status)->running = false;
    faces->active = false;
    return Err(localised("app.face_run_failed", {{"error", e.what()}}));
  }
  register_background_thread(faces->threads, std::move(thread));
  return Ok();
}

void request_face_worker_stop(FaceState& faces) {
  auto control = faces.control.lock_ignoring_poison();
  faces.shutting_down = true;
  faces.user_stopped = true;
  faces.stop = true;
}

void request_face_follow_up(const std::shared_ptr<FaceState>& faces) {
  if (!faces || !faces->enabled.load() || faces->user_stopped.load()) return;
  faces->rescan_requested = true;
  (void)start_face_worker(faces);
}

void flush_stale_face_sidecars(FaceState& faces) {
  // Set before the work is tried: a failed attempt is reported once and not repeated by later runs
  // of this process.
  if (faces.sidecars_checked.exchange(true)) return;
  std::optional<std::string> failure;
  {
    auto guard = face_update_lock().lock();
    if (!guard) {
      failure = localised("app.face_lock_unavailable");
    } else if (Status<std::string> saved = bring_face_sidecars_in_step(faces.paths.library_db); !saved) {
      failure = saved.error();
    }
  }
  // The message is only noted above and stored here, after face_update_lock has been released.
  if (failure) {
    if (auto status = faces.status.lock())
      (*status)->error = LocalText::message("app.face_save_failed", {{"error", *failure}});
  }
}

}  // namespace torvel

#include "library/options/app_options.h"

namespace torvel {

void apply_face_options(const std::shared_ptr<FaceState>& faces, const AppOptions& options) {
  faces->group_threshold = options.face_group_threshold;
  faces->suggestion_threshold = options.face_suggestion_threshold;
  faces->suggestions_enabled = options.face_suggestions_enabled;
  // The old value tells a real switch from a save of other options: off to on lifts the user's
  // stop and starts a run, while on to on leaves a stop in force.
  const bool was = faces->enabled.exchange(options.face_detection_enabled);
  if (!options.face_detection_enabled) {
    faces->user_stopped = true;
    faces->stop = true;
  } else if (!was) {
    faces->user_stopped = false;
    (void)start_face_worker(faces);
  }
}

}  // namespace torvel
