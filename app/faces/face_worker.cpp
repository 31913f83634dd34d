// One face worker run: the photos themselves are walked by run_face_photos (indexer/faces/face_run.h);
// this side turns what the run reports into the status and its events. Its order matters: the first
// run of a process writes the sidecars that a killed program left behind the catalogue before it
// saves photos of its own; the required files are checked before anything is loaded; the counters
// are recounted after the run's last sidecars are written and before `active` is cleared, so that a
// follow-up run never overlaps this one's writes.
#include "app/faces/face_assets.h"
#include "app/faces/face_state.h"
#include "indexer/faces/face_run.h"
#include "library/db/open.h"
#include "library/faces/face_store.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

void store_counts(FaceState& faces, const FaceScanCounts& counts) {
  if (auto status = faces.status.lock()) {
    (*status)->processed = counts.processed;
    (*status)->total = counts.total;
    (*status)->detected = counts.detected;
  }
}

void progress_events(FaceState& faces) {
  emit_face_progress(faces);
  emit_face_signal(faces, "people-changed");
  emit_face_signal(faces, "library-changed");
}

// The one place the face run's services are filled: the run's side in the face state, its flags
// and option copies, its status and events, and the preview the set-up gave the state.
FaceRunServices make_face_run_services(FaceState& faces) {
  FaceRunServices services;
  services.stop_requested = [&faces] { return faces.stop.load(); };
  services.thumbnails_pending = [&faces] { return faces.thumbnail_backlog && faces.thumbnail_backlog() != 0; };
  services.grouping = [&faces] {
    return FaceGrouping{faces.group_threshold.load(), faces.suggestion_threshold.load(),
                        faces.suggestions_enabled.load()};
  };
  services.sessions_created = [&faces](const std::string& provider) {
    if (auto status = faces.status.lock()) {
      (*status)->available = true;
      (*status)->provider = provider;
    }
    emit_face_progress(faces);
  };
  services.counted = [&faces](const FaceScanCounts& counts) {
    store_counts(faces, counts);
    emit_face_progress(faces);
  };
  services.shown_counts = [&faces]() -> std::optional<FaceScanCounts> {
    auto status = faces.status.lock();
    if (!status) return std::nullopt;
    return FaceScanCounts{(*status)->processed, (*status)->total, (*status)->detected};
  };
  services.photo_saved = [&faces](const FaceScanCounts& shown) {
    if (auto status = faces.status.lock()) {
      (*status)->processed = shown.processed;
      (*status)->detected = shown.detected;
    }
  };
  services.photo_failed = [&faces](const std::string& error) {
    if (auto status = faces.status.lock()) {
      (*status)->error = LocalText::message("app.partial_face_analysis_failed", {{"error", error}});
    }
    emit_face_progress(faces);
  };
  services.progress = [&faces] { progress_events(faces); };
  services.sidecars_failed = [&faces](const std::string& error) {
    if (auto status = faces.status.lock())
      (*status)->error = LocalText::message("app.face_save_failed", {{"error", error}});
  };
  services.preview = faces.preview;
  return services;
}

// What the run loads from the assets folder; the localised "face.runtime_file_missing" when a
// required file is not present.
Result<FaceRunSetup> run_setup(const FaceState& faces) {
  const FaceAssetPaths files = face_asset_paths(faces.assets_dir, faces.installed_runtimes);
  if (auto missing = first_missing_face_file(files)) {
    return Err(localised("face.runtime_file_missing", {{"path", missing->string()}}));
  }
  return FaceRunSetup{.runtime_library = files.runtime,
                      .detector_model = files.detector,
                      .recognizer_model = files.recognizer,
                      .try_directml = files.directml_present,
                      .library_db = faces.paths.library_db};
}

}  // namespace

void run_face_worker(std::shared_ptr<FaceState> faces) {
  Status<std::string> outcome = Ok();
  std::optional<FaceRunSetup> setup;
  try {
    flush_stale_face_sidecars(*faces);
    if (auto made = run_setup(*faces)) {
      setup = std::move(*made);
    } else {
      outcome = Err(std::move(made.error()));
    }
  } catch (const std::exception& e) {
    outcome = Err(std::string(e.what()));
  }
  if (setup) {
    outcome = run_face_photos(*setup, make_face_run_services(*faces));
  }
  if (!outcome) {
    // A missing file is the program's own cause: kept as its message, so that it follows the
    // language with the rest of the text.
    LocalText error = LocalText::message("app.face_run_failed");
    if (auto missing = first_missing_face_file(face_asset_paths(faces->assets_dir, faces->installed_runtimes))) {
      error.with("error", LocalText::message("face.runtime_file_missing", {{"path", missing->string()}}));
    } else {
      error.with("error", LocalText(outcome.error()));
    }
    if (auto status = faces->status.lock()) {
      (*status)->available = false;
      (*status)->error = std::move(error);
    }
  }
  if (auto conn = open_library_db_readonly(faces->paths.library_db)) {
    if (auto counts = face_scan_counts(*conn)) store_counts(*faces, *counts);
  }
  faces->active = false;
  if (auto status = faces->status.lock()) (*status)->running = false;
  progress_events(*faces);
  if (faces->rescan_requested.load() && faces->enabled.load() && !faces->user_stopped.load() &&
      !faces->shutting_down.load()) {
    (void)start_face_worker(faces);
  }
}

}  // namespace torvel
