// The hooks, kept in their own file so that only programs that make video thumbnails link the
// ffmpeg road into the thumbnail builder.
#include "indexer/video/video_hooks_install.h"

#include "indexer/thumbnails/video_hooks.h"
#include "indexer/video/sprite_memo.h"
#include "indexer/video/video_frames.h"

namespace torvel {

VideoHooks ffmpeg_video_hooks() {
  VideoHooks hooks;
  hooks.extract_video_frame = [](const std::filesystem::path& path, std::string_view map, std::string_view filter,
                                 std::uint32_t size, const CancelFlag& cancel) {
    return extract_video_frame(path, map, filter, size, cancel);
  };
  hooks.make_video_sprite = [](const std::filesystem::path& path, std::optional<std::int64_t> duration_ms,
                               const CancelFlag& cancel) { return make_video_sprite(path, duration_ms, cancel); };
  hooks.ffmpeg_available = [] { return ffmpeg_path().has_value(); };
  hooks.record_sprite_failure = [](std::int64_t id, const std::filesystem::path& path, const FileStamp& stamp) {
    record_sprite_failure(id, path, stamp);
  };
  hooks.forget_sprite_failure = [](std::int64_t id) { forget_sprite_failure(id); };
  return hooks;
}

}  // namespace torvel
