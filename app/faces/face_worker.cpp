// One face worker run. Its order matters: the first run of a process writes the sidecars that a
// killed program left behind the catalogue before it saves photos of its own; the required files are checked
// before anything is loaded; the person embeddings are rebuilt and the recorded errors cleared
// before the first photo, so that every run retries the photos that failed before and matches
// against embeddings that follow the library's current visibility; the sidecars are flushed and
// the counters recounted before `active` is cleared, so that a follow-up run never overlaps this
// one's writes.
#include <chrono>
#include <thread>

#include "app/faces/face_assets.h"
#include "app/faces/face_state.h"
#include "indexer/faces/face_sidecars.h"
#include "indexer/write_locks/write_locks.h"
#include "library/db/open.h"
#include "library/db/writer_lock.h"
#include "library/faces/face_listings.h"
#include "library/faces/face_store.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string localised(const char* key, MessageParams params = {}) {
  return translate_message(current_locale(), key, params);
}

// Runs `step` as one catalogue write on `conn` with face_update_lock held; poisoned locks are the
// run's errors.
template <class F>
Status<std::string> under_face_locks(Connection& conn, F&& step) {
  auto face_guard = face_update_lock().lock();
  if (!face_guard) return Err(localised("app.face_lock_unavailable"));
  return with_library_write(conn, TransactionMode::Immediate, std::forward<F>(step),
                            [] { return localised("app.database_write_lock_failed"); });
}

Status<std::string> make_sessions(FaceRuntime& runtime, const FaceAssetPaths& files) {
  if (files.directml_present) {
    auto detector = create_onnx_session(files.detector, true);
    if (detector) {
      auto embedder = create_onnx_session(files.recognizer, true);
      if (embedder) {
        runtime.detector = std::move(*detector);
        runtime.embedder = std::move(*embedder);
        runtime.provider = "DirectML";
        return Ok();
      }
    }
  }
  auto detector = create_onnx_session(files.detector, false);
  if (!detector) return Err(std::move(detector.error()));
  auto embedder = create_onnx_session(files.recognizer, false);
  if (!embedder) return Err(std::move(embedder.error()));
  runtime.detector = std::move(*detector);
  runtime.embedder = std::move(*embedder);
  runtime.provider = "CPU";
  return Ok();
}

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

std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(sum);
}

// Steps 1 to 10 of a run; the error ends it. `batch` is left with the ids still to flush.
Status<std::string> run_photos(FaceState& faces, std::vector<std::int64_t>& batch) {
  const FaceAssetPaths files = face_asset_paths(faces.assets_dir, faces.installed_runtimes);
  if (auto missing = first_missing_face_file(files)) {
    return Err(localised("face.runtime_file_missing", {{"path", missing->string()}}));
  }
  if (auto loaded = load_onnx_runtime(files.runtime); !loaded) return Err(loaded.error());

  FaceRuntime runtime;
  if (auto made = make_sessions(runtime, files); !made) return made;
  runtime.preview = faces.preview;
  if (runtime.detector->inputs().empty()) return Err(std::string("the detector model has no input"));
  const OnnxValueInfo& input = runtime.detector->inputs()[0];
  if (input.tensor && input.shape.size() >= 4 && input.shape[2] > 0 && input.shape[3] > 0) {
    runtime.detector_input_size = std::pair{input.shape[3], input.shape[2]};
  }
  if (auto status = faces.status.lock()) {
    (*status)->available = true;
    (*status)->provider = runtime.provider;
  }
  emit_face_progress(faces);

  Connection conn;
  {
    auto face_guard = face_update_lock().lock();
    if (!face_guard) return Err(localised("app.face_lock_unavailable"));
    auto opened = open_library_db(faces.paths.library_db);
    if (!opened) return Err(opened.error().text());
    conn = std::move(*opened);
    auto rebuilt = with_library_write(
        conn, TransactionMode::Immediate,
        [&]() -> Status<std::string> {
          if (auto done = rebuild_all_person_embeddings(conn); !done) return Err(done.error().text());
          return Ok();
        },
        [] { return localised("app.database_write_lock_failed"); });
    if (!rebuilt) return rebuilt;
  }
  if (auto cleared = under_face_locks(conn,
                                      [&]() -> Status<std::string> {
                                        if (auto done = clear_face_scan_errors(conn); !done)
                                          return Err(done.error().text());
                                        return Ok();
                                      });
      !cleared) {
    return cleared;
  }

  auto timer = SteadyClock::now();
  const auto second_passed = [&] { return SteadyClock::now() - timer >= std::chrono::seconds(1); };
  if (auto counts = face_scan_counts(conn)) {
    store_counts(faces, *counts);
    emit_face_progress(faces);
  }
  std::uint32_t processed = 0;
  if (auto status = faces.status.lock()) processed = (*status)->processed;

  while (true) {
    if (faces.stop.load()) break;
    while (faces.thumbnail_backlog && faces.thumbnail_backlog() != 0 && !faces.stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    if (faces.stop.load()) break;
    auto next = next_unscanned_photo(conn, 1);
    if (!next) return Err(next.error().text());
    if (next->empty()) break;
    const FacePhoto photo = next->front();
    auto analysed = analyze_face_file(photo.path, runtime);
    if (faces.stop.load()) break;
    if (!analysed) {
      const std::string text = analysed.error();
      if (auto recorded = under_face_locks(conn,
                                           [&]() -> Status<std::string> {
                                             if (auto done = record_face_scan_error(conn, photo, text); !done)
                                               return Err(done.error().text());
                                             return Ok();
                                           });
          !recorded) {
        return recorded;
      }
      // After the commit, so that whoever the event sends to the catalogue finds the error row.
      if (auto status = faces.status.lock()) {
        (*status)->error = LocalText::message("app.partial_face_analysis_failed", {{"error", text}});
      }
      emit_face_progress(faces);
      continue;
    }
    const float group = face_similarity_threshold(faces.group_threshold.load());
    std::optional<float> suggestion;
    if (faces.suggestions_enabled.load())
      suggestion = face_similarity_threshold(faces.suggestion_threshold.load());
    std::vector<StoredFaceInput> stored;
    for (DetectedFace& f : *analysed) stored.push_back({f.x, f.y, f.w, f.h, std::move(f.embedding)});
    if (auto saved = under_face_locks(
            conn,
            [&]() -> Status<std::string> {
              if (auto done = save_face_scan_result(conn, photo, stored, group, suggestion); !done) {
                return Err(done.error().text());
              }
              return Ok();
            });
        !saved) {
      return saved;
    }
    batch.push_back(photo.id);
    if (batch.size() >= 16 || second_passed()) {
      flush_face_batch(faces, batch);
      batch.clear();
    }
    if (auto status = faces.status.lock()) {
      (*status)->processed = saturating_add((*status)->processed, 1);
      (*status)->detected = saturating_add((*status)->detected, stored.size());
      processed = (*status)->processed;
    } else {
      processed = saturating_add(processed, 1);
    }
    if (processed % 20 == 0 || second_passed()) {
      progress_events(faces);
      timer = SteadyClock::now();
    }
  }
  return Ok();
}

}  // namespace

void run_face_worker(std::shared_ptr<FaceState> faces) {
  std::vector<std::int64_t> batch;
  Status<std::string> outcome = Ok();
  try {
    flush_stale_face_sidecars(*faces);
    outcome = run_photos(*faces, batch);
  } catch (const std::exception& e) {
    outcome = Err(std::string(e.what()));
  }
  flush_face_batch(*faces, batch);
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
