// The tagging scan's whole per-photo road with the fake worker, which answers each image request
// at once with a reply line it made before the run: 200 photos of 1600 x 1200 are previewed at 768
// pixels, stamped three times, scored against every automatic concept, saved and written to their
// folder's sidecar, one at a time as the scan does. A first scan of one photo builds the
// vocabulary's cache file and is not counted; the timed scan starts its own worker and reads the
// vocabulary from that file.
//
// The worker notes when it read each request and when its reply was written. From its reply to
// the vocabulary to its reading of the shutdown request is the photo loop; the time spent inside
// the worker on the image requests is the wait for its replies, and the rest of the loop is the
// program's own work (with the pipe's hand-overs and the reading of the vocabulary's cache file,
// once per run).
//
// Prints "N photos/s" (target at least 50 on 4 cores) and the per-photo split.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/auto_tags/auto_tag_scan.h"
#include "bench/common/photo_bench.h"
#include "indexer/auto_tags/auto_tag_paths.h"
#include "indexer/auto_tags/photo_analysis.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace {

namespace fs = std::filesystem;
using namespace torvel;

constexpr int kPhotos = 200;

bool run(Connection& conn, const std::string& sql) {
  auto done = conn.execute_batch(sql);
  if (!done) std::fprintf(stderr, "%s: %s\n", sql.c_str(), done.error().text().c_str());
  return done.has_value();
}

struct ReplyTimes {
  std::int64_t vocabulary_answered = 0;  // nanoseconds on the worker's clock
  std::int64_t shutdown_read = 0;
  double image_wait = 0;  // seconds inside the worker on image requests
  int images = 0;
};

// The worker's "TYPE READ WRITTEN" lines.
std::optional<ReplyTimes> reply_times(const fs::path& log) {
  std::ifstream in(log);
  ReplyTimes times;
  std::string type;
  std::int64_t read = 0;
  std::int64_t written = 0;
  while (in >> type >> read >> written) {
    if (type == "labels") times.vocabulary_answered = written;
    if (type == "shutdown") times.shutdown_read = read;
    if (type != "image") continue;
    times.image_wait += static_cast<double>(written - read) / 1e9;
    ++times.images;
  }
  if (times.vocabulary_answered == 0 || times.shutdown_read == 0) return std::nullopt;
  return times;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("bench-auto-tags-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  auto tags = std::make_shared<AutoTagState>();
  tags->library_dir = dir / "library";
  tags->worker_script = dir / "resources" / "auto-tags" / "worker.py";
  fs::create_directories(tags->worker_script.parent_path());
  fs::copy_file(fs::path(TORVEL_SOURCE_DIR) / "indexer/auto_tags/tests/fake_worker.py", tags->worker_script);
  std::ofstream(tags->worker_script.parent_path() / "fake_worker.json")
      << R"({"labels_reply": "cache", "answer_at_once": true})";
  const AutoTagPaths files = auto_tag_paths(tags->library_dir);
  fs::create_directories(files.interpreter.parent_path());
  fs::create_symlink("/usr/bin/python3", files.interpreter);

  auto conn = open_library_db(library_paths(tags->library_dir).library_db);
  if (!conn) return 1;
  if (!run(*conn, "INSERT INTO folder (id, path, name, sort_key, managed) VALUES (1, '" + photos.string() +
                      "', 'photos', 'photos', 1)")) {
    return 1;
  }
  std::vector<std::int64_t> ids;
  for (int i = 0; i <= kPhotos; ++i) {
    Rgb8Image image{1600, 1200, std::vector<std::uint8_t>(1600 * 1200 * 3)};
    for (std::size_t p = 0; p < image.pixels.size(); ++p)
      image.pixels[p] = static_cast<std::uint8_t>((p / 3 + i) % 251);
    const auto bytes = *encode_jpeg(image, 85);
    const fs::path path = photos / ("p" + std::to_string(i) + ".jpg");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const PhotoStamp stamp = *photo_file_stamp(path);
    if (!run(*conn,
             "INSERT INTO media (id, folder_id, filename, kind, size, mtime, mtime_ns, width, height) VALUES (" +
                 std::to_string(i + 1) + ", 1, 'p" + std::to_string(i) + ".jpg', 0, " +
                 std::to_string(stamp.size) + ", " + std::to_string(stamp.mtime_ns / 1'000'000'000) + ", " +
                 std::to_string(stamp.mtime_ns) + ", 1600, 1200)")) {
      return 1;
    }
    ids.push_back(i + 1);
  }

  const auto scan = [&](std::vector<std::int64_t> of) {
    tags->status.lock_ignoring_poison()->running = true;
    auto_tag_scan_job(*tags, of);
    return *tags->status.lock_ignoring_poison();
  };
  const AutoTagRunStatus warm = scan({ids.front()});
  if (warm.failed != 0) {
    std::fprintf(stderr, "warm-up scan failed: %s\n", warm.message.value_or("").shown().c_str());
    return 1;
  }
  const double processor_before = bench::self_processor_seconds();
  const auto start = std::chrono::steady_clock::now();
  const AutoTagRunStatus timed = scan({ids.begin() + 1, ids.end()});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (timed.failed != 0 || timed.done != kPhotos) {
    std::fprintf(stderr, "scan failed: %s\n", timed.message.value_or("").shown().c_str());
    return 1;
  }
  std::printf("%d photos in %.2f s (worker start and vocabulary included)\n", kPhotos, seconds);
  const double processor = bench::self_processor_seconds() - processor_before;
  std::printf("%.0f photos/s\n", kPhotos / seconds);
  const auto split = reply_times(tags->worker_script.parent_path() / "reply-times.log");
  if (!split || split->images != kPhotos) {
    std::fprintf(stderr, "the worker's reply times are missing or incomplete\n");
    return 1;
  }
  const double loop = static_cast<double>(split->shutdown_read - split->vocabulary_answered) / 1e9;
  const double per_photo = 1000.0 / kPhotos;
  std::printf(
      "photo loop: %.2f s, %.3f ms a photo: %.3f ms waiting for the worker's replies, %.3f ms the program's own\n",
      loop, loop * per_photo, split->image_wait * per_photo, (loop - split->image_wait) * per_photo);
  std::printf("the program's own rate: %.0f photos/s\n", kPhotos / (loop - split->image_wait));
  std::printf("the program's processor time: %.3f ms a photo (a busy machine stretches the wall time, not this)\n",
              processor * per_photo);

  // The same photos again under an older vocabulary: the stored embeddings are re-scored and
  // saved without previews or worker requests, which leaves the stamps, scoring, storage and
  // sidecar.
  if (!run(*conn, "UPDATE auto_tag_scan SET vocab_rev = 5")) return 1;
  const auto again = std::chrono::steady_clock::now();
  const AutoTagRunStatus rescored = scan({ids.begin() + 1, ids.end()});
  const double rescoring = std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
  if (rescored.failed != 0) return 1;
  std::printf("re-scoring stored embeddings: %.0f photos/s\n", kPhotos / rescoring);
  fs::remove_all(dir);
  return 0;
}
