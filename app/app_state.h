// AppState: the one application-wide record of the running application. The set-up step builds
// it once and publishes it as the shell's managed state; every command then borrows it for the
// length of the call.
//
// It is a handful of service handles, each service owning its start and stop in its own folder:
// the library context and the options (fixed or lock-guarded, built by start-up), the import
// pause gate and the shutdown state (shared with the threads that wait on them), the thumbnail
// service and the library worker (started after the state is built), the faces, tagging, fast
// index and duplicate review states, the shell, and the launchers of files and the trash that
// tests replace. Background threads are handed the handles they need, never the record itself;
// a new service takes its place here as one handle.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/shutdown_progress.h"
#include "indexer/scan_store/scan_control.h"
#include "library/core/mutex.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"
#include "platform/trash/trash.h"

namespace torvel {

// The services' handles, each declared by its own subsystem; this record names them only, so
// that no subsystem's header is included here.
struct OptionsService;        // app/options/options_service.h
struct ThumbnailService;      // app/thumbnails/thumbnail_service.h
struct LibraryWorkerService;  // app/library_worker/library_worker.h
struct FaceState;             // app/faces/face_state.h
struct AutoTagState;          // app/auto_tags/auto_tag_state.h
struct FastIndexRuntime;      // app/fast_index/fast_index_state.h
struct DuplicateReviewState;  // app/duplicates/duplicate_review.h

// Where the library lives; never changes after set-up.
struct LibraryContext {
  std::filesystem::path dir;  // root of all library files
  LibraryPaths paths;         // library_paths(dir)
};

// The orderly shutdown's switches, shared with every service that refuses new work.
struct ShutdownState {
  // True from start-up until the shutdown begins; commands that would start new work refuse
  // once it is false.
  std::atomic<bool> accepting_scan_requests{true};

  // The phase and message that shutdown_status answers and shutdown-progress reports.
  Mutex<ShutdownProgress> status;
  // A shutdown thread is running: claimed by compare-and-set, cleared when it ends either way.
  std::atomic<bool> started{false};
  // A shutdown succeeded; never cleared. While it is set, close and exit requests pass.
  std::atomic<bool> finished{false};
};

// Opens a file with its default application or a folder in the file manager.
using PathOpener = std::function<Status<std::string>(const std::filesystem::path& path)>;

struct AppState {
  LibraryContext library;

  // The user's configuration with its start-up warning and the live copies the scans read;
  // build_app_state makes it.
  std::shared_ptr<OptionsService> options;

  // The one import pause gate of the library worker and its scans, and whether the library
  // worker is busy with a request (the pause status tells "pausing" from "paused" by it).
  std::shared_ptr<ImportPauseGate> import_gate = std::make_shared<ImportPauseGate>();
  std::shared_ptr<std::atomic<bool>> import_running = std::make_shared<std::atomic<bool>>(false);

  std::shared_ptr<ShutdownState> shutdown = std::make_shared<ShutdownState>();

  // The running thumbnail builder with its workers, writer, worker limit and pause; null until
  // start_thumbnail_service ran (the thumbnail commands then fail with the builder-stopped text).
  std::shared_ptr<ThumbnailService> thumbnails;

  // The library worker with its request sender, scan-request lock, pending once scans and one-time
  // journal; null until start_library_worker ran (the folder commands then fail as closed).
  std::shared_ptr<LibraryWorkerService> library_worker;

  // The background work that starts on demand, with what the shutdown needs to stop it; faces and
  // the fast index are null in a state built without the set-up step. The tagging state is always
  // there once build_app_state made it, since the page reports library interactions to it from
  // the first command on; set-up replaces it with one that knows its model and worker.
  std::shared_ptr<FaceState> faces;
  std::shared_ptr<AutoTagState> auto_tags;
  std::shared_ptr<FastIndexRuntime> fast_index_runtime;

  // The application handle events are emitted through: the shell that owns this record as its
  // managed state, so it outlives it. Null in tests that need no events.
  Shell* shell = nullptr;

  // The launcher of open_media and open_folder_in_explorer; empty: the desktop's
  // (platform/launcher/launcher.h, through GIO). Tests put a recording one here.
  PathOpener open_path;

  // The one duplicate review record (made by build_app_state); and what moves a surplus copy to
  // the trash (empty: the desktop's trash through GIO; tests put a fake here).
  std::shared_ptr<DuplicateReviewState> duplicates;
  TrashMover trash;

  // LUMORA_BENCH exists (any value, empty included).
  bool bench = false;
  // LUMORA_PERF_INTERACTIVE_WORKERS exists (its value is not read).
  bool interactive_throttle = false;
};

}  // namespace torvel
