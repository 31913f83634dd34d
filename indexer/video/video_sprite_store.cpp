// On-demand sprites: stored row first, then the video's row, its stamp, the memo, ffmpeg, the store.
#include "indexer/video/video_sprite_store.h"

#include "indexer/video/video_frames.h"
#include "library/db/open.h"
#include "library/db/thumb_blobs.h"
#include "library/thumbnails/thumbnail_sources.h"

namespace torvel {

namespace {

// A video's full path joined from its folder and file name, and its duration, which stays empty
// when the row has none.
struct VideoRow {
  std::filesystem::path path;
  std::optional<std::int64_t> duration_ms;
};

// Keeps three outcomes apart: an error when library.db cannot be opened or read, an empty optional
// when the id has no video row, and otherwise the row. The caller turns the empty one into "not a
// video".
Result<std::optional<VideoRow>> read_video_row(const LibraryPaths& paths, std::int64_t media_id) {
  auto conn = open_library_db_readonly(paths.library_db);
  if (!conn) return Err(conn.error().text());
  auto row = video_file_row(*conn, media_id);
  if (!row) return Err(row.error().text());
  if (!*row) return std::optional<VideoRow>();
  // Joined as text so that a stored name can never replace the folder part.
  std::string full = std::move((*row)->folder_path);
  // The slash is added only where it is missing: "/r" and "a.mp4" give "/r/a.mp4", while the root
  // "/" keeps its single slash.
  if (full.empty() || full.back() != '/') full.push_back('/');
  full += (*row)->filename;
  return std::optional<VideoRow>(VideoRow{std::filesystem::path(std::move(full)), (*row)->duration_ms});
}

}  // namespace

Result<std::vector<std::uint8_t>> video_sprite_bytes(const LibraryPaths& paths, std::int64_t media_id,
                                                     const FfmpegEnv& env, FailedSpriteMemo& memo) {
  {
    // The block ends this read-only connection's life before the slow ffmpeg run and before the
    // same database is opened again for writing.
    auto thumbs = open_thumbs_db_readonly(paths.thumbs_db);
    if (!thumbs) return Err(thumbs.error().text());
    auto stored = load_sprite_blob(*thumbs, media_id);
    if (!stored) return Err(stored.error().text());
    if (*stored) return std::move(**stored);
  }
  auto row = read_video_row(paths, media_id);
  if (!row) return Err(std::move(row.error()));
  if (!*row) return Err("not a video: " + std::to_string(media_id));
  const std::filesystem::path& path = (*row)->path;

  // Taken before ffmpeg runs, so a file that changes during a failing run is remembered under its
  // old stamp and the next request tries it again.
  auto stamp = read_path_stamp(path);
  if (!stamp) return Err(stamp.error().text());
  if (memo.failed_unchanged(media_id, path, *stamp)) {
    return Err("sprite generation already failed for unchanged video: " + std::to_string(media_id));
  }
  auto sprite = make_video_sprite(path, (*row)->duration_ms, nullptr, env);
  if (!sprite) {
    memo.record(media_id, path, *stamp);
    return Err(std::move(sprite.error()));
  }

  auto thumbs = open_thumbs_db(paths.thumbs_db);
  if (!thumbs) return Err(thumbs.error().text());
  if (auto stored = store_sprite(*thumbs, media_id, sprite->jpeg, sprite->sample_duration_ms); !stored) {
    return Err(stored.error().text());
  }
  // Reached only once the sheet is stored; it clears a failure remembered for an earlier state of
  // the file.
  memo.forget(media_id);
  // The move has to come last, because store_sprite reads the same bytes.
  return std::move(sprite->jpeg);
}

}  // namespace torvel
