// On-demand sprites: stored row first, then the video's row, its stamp, the memo, ffmpeg, the store.
#include "indexer/video/video_sprite_store.h"

#include "indexer/video/video_frames.h"
#include "library/db/open.h"
#include "library/db/thumb_blobs.h"

namespace torvel {

namespace {

constexpr const char* kVideoRowSql =
    "SELECT f.path, m.filename, m.duration_ms FROM media m JOIN folder f ON f.id = m.folder_id\n"
    "             WHERE m.id = ?1 AND m.kind = 1";

struct VideoRow {
  std::filesystem::path path;
  std::optional<std::int64_t> duration_ms;
};

Result<std::optional<VideoRow>> read_video_row(const LibraryPaths& paths, std::int64_t media_id) {
  auto conn = open_library_db_readonly(paths.library_db);
  if (!conn) return Err(conn.error().text());
  auto stmt = conn->prepare(kVideoRowSql);
  if (!stmt) return Err(stmt.error().text());
  if (auto bound = stmt->bind_int64(1, media_id); !bound) return Err(bound.error().text());
  auto has_row = stmt->step();
  if (!has_row) return Err(has_row.error().text());
  if (!*has_row) return std::optional<VideoRow>();
  auto folder = stmt->column_text(0);
  if (!folder) return Err(folder.error().text());
  auto name = stmt->column_text(1);
  if (!name) return Err(name.error().text());
  auto duration = stmt->column_optional_int64(2);
  if (!duration) return Err(duration.error().text());
  // Joined as text so that a stored name can never replace the folder part.
  std::string full = *folder;
  if (full.empty() || full.back() != '/') full.push_back('/');
  full += *name;
  return std::optional<VideoRow>(VideoRow{std::filesystem::path(std::move(full)), *duration});
}

}  // namespace

Result<std::vector<std::uint8_t>> video_sprite_bytes(const LibraryPaths& paths, std::int64_t media_id,
                                                     const FfmpegEnv& env, FailedSpriteMemo& memo) {
  {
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
  memo.forget(media_id);
  return std::move(sprite->jpeg);
}

}  // namespace torvel
