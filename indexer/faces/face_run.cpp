// The face run's steps. A photo's error row and its saved faces are committed before the services
// hear of them, so that whoever their report sends to the catalogue finds them there.
#include "indexer/faces/face_run.h"

#include <chrono>
#include <thread>

#include "indexer/faces/face_sidecars.h"
#include "indexer/faces/face_write.h"
#include "indexer/write_locks/write_locks.h"
#include "library/db/open.h"
#include "library/faces/face_listings.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Both sessions come from the same provider. When either DirectML session fails, its error is
// dropped and both are made again on the CPU, where an error is final. The sessions are moved into
// `runtime` once the pair exists, so a half-finished attempt leaves it untouched.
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

// The sum is formed in 64 bits, so it can pass the 32-bit limit before it is cut back: 4294967290
// plus 10 gives 4294967300 and returns 4294967295.
std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(sum);
}

// Rewrites the sidecars of `batch` under face_update_lock and empties it; a failure goes to the
// services.
void flush_sidecars(const FaceRunSetup& setup, const FaceRunServices& services, std::vector<std::int64_t>& batch) {
  if (batch.empty()) return;
  std::optional<std::string> failure;
  {
    // The block releases the lock before a failure is reported, because the services are called
    // without it.
    auto guard = face_update_lock().lock();
    if (!guard) {
      failure = localised("app.face_lock_unavailable");
    } else if (Status<std::string> saved = save_face_sidecars(setup.library_db, batch); !saved) {
      failure = saved.error();
    }
  }
  // The ids are dropped after a failure too, so a failed batch is not tried again with the next
  // one.
  batch.clear();
  if (failure) services.sidecars_failed(*failure);
}

// The run up to its end; `batch` is left with the ids still to flush.
Status<std::string> run_photos(const FaceRunSetup& setup, const FaceRunServices& services,
                               std::vector<std::int64_t>& batch) {
  if (auto loaded = load_onnx_runtime(setup.runtime_library); !loaded) return Err(loaded.error());

  FaceRuntime runtime;
  if (auto made = make_sessions(runtime, setup); !made) return made;
  runtime.preview = services.preview;
  if (runtime.detector->inputs().empty()) return Err(std::string("the detector model has no input"));
  const OnnxValueInfo& input = runtime.detector->inputs()[0];
  // The size is taken when the model fixes both height and width. The shape runs batch, channels,
  // height, width, hence the swap into a pair of width and height.
  if (input.tensor && input.shape.size() >= 4 && input.shape[2] > 0 && input.shape[3] > 0) {
    runtime.detector_input_size = std::pair{input.shape[3], input.shape[2]};
  }
  services.sessions_created(runtime.provider);

  Connection conn;
  // `conn` is still empty here and this write alone gets the library path; the later writes and
  // reads use the same connection, so this one has to come first.
  if (auto rebuilt = write_face_data(
          conn, [](Connection& c) { return rebuild_all_person_embeddings(c); }, &setup.library_db);
      !rebuilt) {
    return rebuilt;
  }
  if (auto cleared = write_face_data(conn, [](Connection& c) { return clear_face_scan_errors(c); }); !cleared) {
    return cleared;
  }

  auto timer = SteadyClock::now();
  const auto second_passed = [&] { return SteadyClock::now() - timer >= std::chrono::seconds(1); };
  if (auto counts = face_scan_counts(conn)) services.counted(*counts);
  FaceScanCounts shown = services.shown_counts().value_or(FaceScanCounts{});

  while (true) {
    if (services.stop_requested()) break;
    while (services.thumbnails_pending() && !services.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    if (services.stop_requested()) break;
    auto next = next_unscanned_photo(conn, 1);
    if (!next) return Err(next.error().text());
    if (next->empty()) break;
    const FacePhoto photo = next->front();
    auto analysed = analyze_face_file(photo.path, runtime);
    // Checked ahead of the error, so a stop during the analysis leaves no error row for the photo
    // either.
    if (services.stop_requested()) break;
    if (!analysed) {
      const std::string text = analysed.error();
      // A pass that goes on to the next photo has written an error row or a scan result. The loop
      // relies on that to take the photo off the unscanned list; otherwise the next query would
      // return it again.
      if (auto recorded =
              write_face_data(conn, [&](Connection& c) { return record_face_scan_error(c, photo, text); });
          !recorded) {
        return recorded;
      }
      services.photo_failed(text);
      continue;
    }
    const FaceGrouping grouping = services.grouping();
    const float group = face_similarity_threshold(grouping.group_percent);
    std::optional<float> suggestion;
    if (grouping.suggestions) suggestion = face_similarity_threshold(grouping.suggestion_percent);
    std::vector<StoredFaceInput> stored;
    for (DetectedFace& f : *analysed) stored.push_back({f.x, f.y, f.w, f.h, std::move(f.embedding)});
    if (auto saved = write_face_data(
            conn, [&](Connection& c) { return save_face_scan_result(c, photo, stored, group, suggestion); });
        !saved) {
      return saved;
    }
    batch.push_back(photo.id);
    // The timer restarts with the progress report, not with a flush, so once a second has passed
    // both happen on the same photo: with 3 ids pending after 1.2 seconds, they are flushed, then
    // progress is reported and the timer restarts.
    if (batch.size() >= 16 || second_passed()) flush_sidecars(setup, services, batch);
    shown.processed = saturating_add(shown.processed, 1);
    shown.detected = saturating_add(shown.detected, stored.size());
    services.photo_saved(shown);
    // The count goes on from the figure shown at the start: from 37, the first report by count
    // comes at 40, after three saved photos.
    if (shown.processed % 20 == 0 || second_passed()) {
      services.progress();
      timer = SteadyClock::now();
    }
  }
  return Ok();
}

}  // namespace

Status<std::string> run_face_photos(const FaceRunSetup& setup, const FaceRunServices& services) {
  // Declared outside the try, so that the ids of photos already committed survive an early return
  // or an exception and reach the last flush.
  std::vector<std::int64_t> batch;
  Status<std::string> outcome = Ok();
  try {
    outcome = run_photos(setup, services, batch);
  } catch (const std::exception& e) {
    outcome = Err(std::string(e.what()));
  }
  flush_sidecars(setup, services, batch);
  return outcome;
}

}  // namespace torvel
