// The stand-ins used for the video hooks a program did not supply.
#include "indexer/thumbnails/video_hooks.h"

namespace torvel {

// Fills each empty hook with a harmless substitute, so callers can invoke any of them without
// testing it first.
VideoHooks with_video_stand_ins(VideoHooks hooks) {
  if (!hooks.extract_video_frame) {
    hooks.extract_video_frame = [](const std::filesystem::path&, std::string_view, std::string_view, std::uint32_t,
                                   const CancelFlag&) -> Result<std::vector<std::uint8_t>> {
      // Failure comes back as an ordinary error result, not as an exception from calling an empty
      // std::function.
      return Err(kFfmpegNotFoundText);
    };
  }
  if (!hooks.make_video_sprite) {
    hooks.make_video_sprite = [](const std::filesystem::path&, std::optional<std::int64_t>,
                                 const CancelFlag&) -> Result<VideoSprite> { return Err(kFfmpegNotFoundText); };
  }
  // Answers false, in keeping with the two substitutes above that always fail.
  if (!hooks.ffmpeg_available) hooks.ffmpeg_available = [] { return false; };
  if (!hooks.record_sprite_failure) {
    hooks.record_sprite_failure = [](std::int64_t, const std::filesystem::path&, const FileStamp&) {};
  }
  if (!hooks.forget_sprite_failure) hooks.forget_sprite_failure = [](std::int64_t) {};
  return hooks;
}

}  // namespace torvel
