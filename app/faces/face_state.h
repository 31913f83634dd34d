// The face worker's shared state: what the set-up step gives it (the application handle, the
// library, the assets folder, the thumbnail backlog and the option copies), the status shown to the
// user with its `face-progress` event, the flags through which commands, the library worker, option
// changes and the shutdown start and stop runs, and the list of worker threads the shutdown joins.
//
// Locks, always in this order: the options lock of AppState, then `control`, then `status`; and
// `control` before `threads`. face_update_lock (indexer/write_locks/write_locks.h) and the library
// writer lock come before `status`. The flags are single atomics written without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "indexer/faces/face_runtime.h"
#include "library/core/mutex.h"
#include "library/core/thread.h"
#include "library/i18n/local_text.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"

namespace torvel {

// The status record: the payload of `face-progress` and the answer of face_status.
struct FaceStatus {
  bool available = false;  // a run created its sessions (and no later run failed)
  bool running = false;    // a run has started and not yet finished
  std::uint32_t processed = 0;
  std::uint32_t total = 0;
  std::uint32_t detected = 0;
  std::optional<LocalText> error;       // translated when the status is shown
  std::optional<std::string> provider;  // "DirectML" or "CPU"
  friend bool operator==(const FaceStatus&, const FaceStatus&) = default;
};

// {"available":..,"running":..,"processed":..,"total":..,"detected":..,"error":..,"provider":..},
// the error in `locale` ("ja" or "en").
std::string face_status_json(const FaceStatus& status, std::string_view locale = current_locale());

struct FaceControlToken {};

struct FaceState {
  Shell* app = nullptr;  // the application handle events go through; null: no events
  LibraryPaths paths;
  std::filesystem::path assets_dir;
  // Where the runtime library is looked for when the assets folder has none (installed_face_runtimes).
  std::vector<std::filesystem::path> installed_runtimes;
  // What the set-up (make_face_state) gives the face run's services (make_face_run_services,
  // face_worker.cpp). Queued and unfinished thumbnail jobs, asked by the run's thumbnails_pending
  // before each photo and while the run waits; empty: none.
  std::function<std::uint64_t()> thumbnail_backlog;
  // The preview behind the retry of a photo that cannot be analysed from its own bytes (through the
  // application's video services), handed to each run's services.
  FacePreviewRenderer preview;

  Mutex<std::vector<NamedThread>> threads;  // every face worker started and not yet pruned
  Mutex<FaceStatus> status;
  Mutex<FaceControlToken> control;  // serialises starting a run and the shutdown's stop request

  std::atomic<bool> active{false};  // a worker thread exists
  std::atomic<bool> stop{false};    // the current run stops at its next check
  std::atomic<bool> shutting_down{false};
  std::atomic<std::uint8_t> group_threshold{75};
  std::atomic<std::uint8_t> suggestion_threshold{85};
  std::atomic<bool> suggestions_enabled{true};
  std::atomic<bool> enabled{true};            // face_detection_enabled
  std::atomic<bool> user_stopped{false};      // automatic runs are held off
  std::atomic<bool> rescan_requested{false};  // one more run when the current one ends
  std::atomic<bool> sidecars_checked{false};  // a run of this process has brought the sidecars up
};

// Emits `face-progress` with a copy of the status while holding the status lock (nothing when it
// is poisoned); a failed emission is ignored.
void emit_face_progress(FaceState& faces);
// Emits `name` with the payload true; failures are ignored.
void emit_face_signal(FaceState& faces, const char* name);

// Starts a run on a thread of its own unless one exists. Errors: the localised
// "app.face_lock_unavailable" (control lock poisoned); "app.face_run_failed" with "application is
// shutting down". Any thread, the ending worker thread included.
Status<std::string> start_face_worker(const std::shared_ptr<FaceState>& faces);

// Sets shutting_down, user_stopped and stop under the control lock (also when it is poisoned): no
// run starts any more and a running one stops at its next check.
void request_face_worker_stop(FaceState& faces);

// What the library worker does after each request: with detection on and no user stop, asks for a
// run (rescan_requested, then start_face_worker; an error is dropped).
void request_face_follow_up(const std::shared_ptr<FaceState>& faces);

// Once per process, at its first run: writes the sidecars of the photos whose current face data
// their folder's sidecar does not hold (bring_face_sidecars_in_step: a program that ended between
// saving photos or faces and writing their sidecars left them so), under face_update_lock; a
// failure goes into the status as "app.face_save_failed". Later calls do nothing.
void flush_stale_face_sidecars(FaceState& faces);

// The face worker's thread body: one run (see face_worker.cpp).
void run_face_worker(std::shared_ptr<FaceState> faces);

}  // namespace torvel

namespace torvel {

struct AppOptions;

// Takes the face settings of new options: the thresholds and suggestions at once (from the next
// saved photo); detection off stops the run and holds off automatic runs; detection switched on
// starts a run. Takes no lock of its own; called under the options lock.
void apply_face_options(const std::shared_ptr<FaceState>& faces, const AppOptions& options);

}  // namespace torvel
