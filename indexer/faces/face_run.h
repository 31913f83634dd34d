// The face run over the library: loads the ONNX Runtime library and the two models, then walks the
// photos still to scan one at a time: each is analysed by the face runtime, its faces are saved and
// grouped into persons in one catalogue write, and the sidecars of the saved photos are rewritten in
// batches. Whoever starts a run keeps its state: the run asks it whether to stop or wait and the
// thresholds of each save, and hands it the provider, the counts and each photo's outcome, through
// FaceRunHost.
#pragma once

#include <cstdint>
#include <filesystem>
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
  FacePreviewRenderer preview;  // the retry of a photo that cannot be analysed from its own bytes
};

// The option values that group the next saved photo's faces.
struct FaceGrouping {
  std::uint8_t group_percent = 75;
  std::uint8_t suggestion_percent = 85;
  bool suggestions = true;
};

// The side of a run that belongs to whoever started it. Every call comes from the run's thread,
// with neither face_update_lock nor the library writer lock held.
class FaceRunHost {
 public:
  virtual ~FaceRunHost() = default;
  // Asked before each photo, while it waits, and after each analysis: true ends the run (what was
  // saved is kept, the analysis at hand is dropped).
  virtual bool stop_requested() = 0;
  // Whether thumbnail jobs are queued or unfinished: the next photo waits until none are.
  virtual bool thumbnails_pending() = 0;
  // Read for each photo, so that a changed option holds from the next saved photo.
  virtual FaceGrouping grouping() = 0;

  // The sessions exist; `provider` is "DirectML" or "CPU".
  virtual void sessions_created(const std::string& provider) = 0;
  // The catalogue's counts, read once before the first photo (not when the read fails).
  virtual void counted(const FaceScanCounts& counts) = 0;
  // The counts shown after `counted`, which the run counts on from; none when they cannot be read.
  virtual std::optional<FaceScanCounts> shown_counts() = 0;
  // One more photo saved: `shown` are the processed and detected counts with it (saturated at
  // 4294967295; `total` is the one shown).
  virtual void photo_saved(const FaceScanCounts& shown) = 0;
  // A photo could not be analysed; its error row is committed before this call.
  virtual void photo_failed(const std::string& error) = 0;
  // Every 20th processed photo, or a second after the last report.
  virtual void progress() = 0;
  // A batch of sidecars could not be written; the run goes on.
  virtual void sidecars_failed(const std::string& error) = 0;
};

// One run over the photos still to scan, in this order: the runtime library is loaded and the
// sessions are made; the person embeddings are rebuilt and the recorded errors cleared before the
// first photo, so that every run retries the photos that failed before and matches against
// embeddings that follow the library's current visibility; then one photo after another until
// none is left or the host asks to stop. Each catalogue write holds face_update_lock and the
// library writer lock. The sidecars of saved photos are written every 16 photos or a second, and
// those still pending when the run ends (also when it fails or throws) before it returns. The
// required files are the caller's to check. Errors (the run ends): the runtime's and the
// database's texts, the localised "app.face_lock_unavailable" and
// "app.database_write_lock_failed", the text of an exception thrown.
Status<std::string> run_face_photos(const FaceRunSetup& setup, FaceRunHost& host);

}  // namespace torvel
