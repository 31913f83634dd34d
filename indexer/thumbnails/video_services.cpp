// The stand-ins used for the video services a program did not fill.
#include "indexer/thumbnails/video_services.h"

namespace torvel {

// Completes a set of video services member by member, keeping those already supplied and replacing
// only the empty ones.
VideoServices with_video_stand_ins(VideoServices services) {
  if (!services.extract_video_frame) {
    services.extract_video_frame = [](const std::filesystem::path&, std::string_view, std::string_view,
                                      std::uint32_t, const CancelFlag&) -> Result<std::vector<std::uint8_t>> {
      // The caller gets this text as a normal error, so a missing service fails one job and not
      // the thread.
      return Err(kFfmpegNotFoundText);
    };
  }
  if (!services.make_video_sprite) {
    services.make_video_sprite = [](const std::filesystem::path&, std::optional<std::int64_t>,
                                    const CancelFlag&) -> Result<VideoSprite> { return Err(kFfmpegNotFoundText); };
  }
  if (!services.ffmpeg_available) services.ffmpeg_available = [] { return false; };
  if (!services.record_sprite_failure) {
    // Does nothing, so without a real memo no failure is remembered through this call.
    services.record_sprite_failure = [](std::int64_t, const std::filesystem::path&, const FileStamp&) {};
  }
  if (!services.forget_sprite_failure) services.forget_sprite_failure = [](std::int64_t) {};
  // `services` was taken by value, so a caller that passed a copy keeps its own set unchanged.
  return services;
}

}  // namespace torvel
