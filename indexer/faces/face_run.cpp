// The face run's steps. A photo's error row and its saved faces are committed before the host hears
// of them, so that whoever its report sends to the catalogue finds them there.
#include "indexer/faces/face_run.h"

#include <chrono>
#include <thread>

#include "indexer/faces/face_sidecars.h"
#include "indexer/write_locks/write_locks.h"
#include "library/db/open.h"
#include "library/db/writer_lock.h"
#include "library/faces/face_listings.h"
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

Status<std::string> make_sessions(FaceRuntime& runtime, const FaceRunSetup& setup) {
  if (setup.try_directml) {
    auto detector = create_onnx_session(setup.detector_model, true);
    if (detector) {
      auto embedder = create_onnx_session(setup.recognizer_model, true);
      if (embedder) {
        runtime.detector = std::move(*detector);
        runtime.embedder = std::move(*embedder);
        runtime.provider = "DirectML";
        return Ok();
      }
    }
  }
  auto detector = create_onnx_session(setup.detector_model, false);
  if (!detector) return Err(std::move(detector.error()));
  auto embedder = create_onnx_session(setup.recognizer_model, false);
  if (!embedder) return Err(std::move(embedder.error()));
  runtime.detector = std::move(*detector);
  runtime.embedder = std::move(*embedder);
  runtime.provider = "CPU";
  return Ok();
}

std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(sum);
}

// Rewrites the sidecars of `batch` under face_update_lock and empties it; a failure goes to the host.
void flush_sidecars(const FaceRunSetup& setup, FaceRunHost& host, std::vector<std::int64_t>& batch) {
  if (batch.empty()) return;
  std::optional<std::string> failure;
  {
    auto guard = face_update_lock().lock();
    if (!guard) {
      failure = localised("app.face_lock_unavailable");
    } else if (Status<std::string> saved = save_face_sidecars(setup.library_db, batch); !saved) {
      failure = saved.error();
    }
  }
  batch.clear();
  if (failure) host.sidecars_failed(*failure);
}

// The run up to its end; `batch` is left with the ids still to flush.
Status<std::string> run_photos(const FaceRunSetup& setup, FaceRunHost& host, std::vector<std::int64_t>& batch) {
  if (auto loaded = load_onnx_runtime(setup.runtime_library); !loaded) return Err(loaded.error());

  FaceRuntime runtime;
  if (auto made = make_sessions(runtime, setup); !made) return made;
  runtime.preview = setup.preview;
  if (runtime.detector->inputs().empty()) return Err(std::string("the detector model has no input"));
  const OnnxValueInfo& input = runtime.detector->inputs()[0];
  if (input.tensor && input.shape.size() >= 4 && input.shape[2] > 0 && input.shape[3] > 0) {
    runtime.detector_input_size = std::pair{input.shape[3], input.shape[2]};
  }
  host.sessions_created(runtime.provider);

  Connection conn;
  {
    auto face_guard = face_update_lock().lock();
    if (!face_guard) return Err(localised("app.face_lock_unavailable"));
    auto opened = open_library_db(setup.library_db);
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
  if (auto counts = face_scan_counts(conn)) host.counted(*counts);
  FaceScanCounts shown = host.shown_counts().value_or(FaceScanCounts{});

  while (true) {
    if (host.stop_requested()) break;
    while (host.thumbnails_pending() && !host.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    if (host.stop_requested()) break;
    auto next = next_unscanned_photo(conn, 1);
    if (!next) return Err(next.error().text());
    if (next->empty()) break;
    const FacePhoto photo = next->front();
    auto analysed = analyze_face_file(photo.path, runtime);
    if (host.stop_requested()) break;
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
      host.photo_failed(text);
      continue;
    }
    const FaceGrouping grouping = host.grouping();
    const float group = face_similarity_threshold(grouping.group_percent);
    std::optional<float> suggestion;
    if (grouping.suggestions) suggestion = face_similarity_threshold(grouping.suggestion_percent);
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
    if (batch.size() >= 16 || second_passed()) flush_sidecars(setup, host, batch);
    shown.processed = saturating_add(shown.processed, 1);
    shown.detected = saturating_add(shown.detected, stored.size());
    host.photo_saved(shown);
    if (shown.processed % 20 == 0 || second_passed()) {
      host.progress();
      timer = SteadyClock::now();
    }
  }
  return Ok();
}

}  // namespace

Status<std::string> run_face_photos(const FaceRunSetup& setup, FaceRunHost& host) {
  std::vector<std::int64_t> batch;
  Status<std::string> outcome = Ok();
  try {
    outcome = run_photos(setup, host, batch);
  } catch (const std::exception& e) {
    outcome = Err(std::string(e.what()));
  }
  flush_sidecars(setup, host, batch);
  return outcome;
}

}  // namespace torvel
