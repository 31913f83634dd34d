// The application's video services, kept in their own file so that only programs that make video
// frames link the ffmpeg road into the thumbnail builder.
#include "app/thumbnails/video_services.h"

#include "indexer/video/ffmpeg_location.h"
#include "indexer/video/sprite_memo.h"
#include "indexer/video/video_frames.h"

namespace torvel {

const VideoServices& application_video_services() {
  static const VideoServices services = [] {
    VideoServices ffmpeg;
    ffmpeg.extract_video_frame = [](const std::filesystem::path& path, std::string_view map,
                                    std::string_view filter, std::uint32_t size, const CancelFlag& cancel) {
      return extract_video_frame(path, map, filter, size, cancel);
    };
    ffmpeg.make_video_sprite = [](const std::filesystem::path& path, std::optional<std::int64_t> duration_ms,
                                  const CancelFlag& cancel) {
      return make_video_sprite(path, duration_ms, cancel);
    };
    ffmpeg.ffmpeg_available = [] { return ffmpeg_path().has_value(); };
    ffmpeg.record_sprite_failure = [](std::int64_t id, const std::filesystem::path& path, const FileStamp& stamp) {
      record_sprite_failure(id, path, stamp);
    };
    ffmpeg.forget_sprite_failure = [](std::int64_t id) { forget_sprite_failure(id); };
    return with_video_stand_ins(std::move(ffmpeg));
  }();
  return services;
}

}  // namespace torvel
