// The face run over the library: loads the ONNX Runtime library and the two models, then walks the
// photos still to scan one at a time: each is analysed by the face runtime, its faces are saved and
// grouped into persons in one catalogue write, and the sidecars of the saved photos are rewritten in
// batches. Whoever starts a run keeps its state: the run asks it whether to stop or wait and the
// thresholds of each save, and hands it the provider, the counts and each photo's outcome, through
// FaceRunServices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "indexer/faces/face_runtime.h"
#include "library/core/result.h"
#include "library/faces/face_store.h"

namespace torvel {

// What one run loads and works on.
struct FaceRunSetup {
  std::filesystem::path runtime_library;  // libonnxruntime
  std::filesystem::path detector_model;
  std::filesystem::path recognizer_model;
  bool try_directml = false;  // the sessions are first made with DirectML, then on the CPU
  std::filesystem::path library_db;
};

// The option values that group the next saved photo's faces.
struct FaceGrouping {
  std::uint8_t group_percent = 75;
  std::uint8_t suggestion_percent = 85;
  bool suggestions = true;
};

// What a run takes from whoever starts it, filled for the application by make_face_run_services
// (app/faces/face_worker.cpp) from the face state. Every member is set (preview may be empty) and
// called on the run's thread, with neither face_update_lock nor the library writer lock held.
struct FaceRunServices {
  // Asked before each photo, while it waits, and after each analysis: true ends the run (what was
  // saved is kept, the analysis at hand is dropped).
  std::function<bool()> stop_requested;
  // Whether thumbnail jobs are queued or unfinished: the next photo waits until none are.
  std::function<bool()> thumbnails_pending;
  // Read for each photo, so that a changed option holds from the next saved photo.
  std::function<FaceGrouping()> grouping;

  // The sessions exist; `provider` is "DirectML" or "CPU".
  std::function<void(const std::string& provider)> sessions_created;
  // The catalogue's counts, read once before the first photo (not when the read fails).
  std::function<void(const FaceScanCounts& counts)> counted;
  // The counts shown after `counted`, which the run counts on from; none when they cannot be read.
  std::function<std::optional<FaceScanCounts>()> shown_counts;
  // One more photo saved: `shown` are the processed and detected counts with it (saturated at
  // 4294967295; `total` is the one shown).
  std::function<void(const FaceScanCounts& shown)> photo_saved;
  // A photo could not be analysed; its error row is committed before this call.
  std::function<void(const std::string& error)> photo_failed;
  // Every 20th processed photo, or a second after the last report.
  std::function<void()> progress;
  // A batch of sidecars could not be written; the run goes on.
  std::function<void(const std::string& error)> sidecars_failed;

  // The retry of a photo that cannot be analysed from its own bytes; empty: no retry.
  FacePreviewRenderer preview;
};

// One run over the photos still to scan, in this order: the runtime library is loaded and the
// sessions are made; the person embeddings are rebuilt and the recorded errors cleared before the
// first photo, so that every run retries the photos that failed before and matches against
// embeddings that follow the library's current visibility; then one photo after another until
// none is left or the services ask to stop. Each catalogue write holds face_update_lock and the
// library writer lock. The sidecars of saved photos are written every 16 photos or a second, and
// those still pending when the run ends (also when it fails or throws) before it returns. The
// required files are the caller's to check. Errors (the run ends): the runtime's and the
// database's texts, the localised "app.face_lock_unavailable" and
// "app.database_write_lock_failed", the text of an exception thrown.
Status<std::string> run_face_photos(const FaceRunSetup& setup, const FaceRunServices& services);

}  // namespace torvel
