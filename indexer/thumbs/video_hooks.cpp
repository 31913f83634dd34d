// The process-wide video hooks, and the stand-ins used while the video module has installed none.
#include "indexer/thumbs/video_hooks.h"

#include <mutex>

namespace torvel {
namespace {

// Keeps one shared set of hooks behind a mutex and hands each caller its own copy. set_video_hooks
// replaces the whole set, while video_hooks copies it and then fills the empty functions it checks
// for in the copy, so the stored set stays as it was installed. A copy already taken keeps its
// functions when the hooks are replaced.
std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
VideoHooks& installed() {
  static VideoHooks hooks;
  return hooks;
}

}  // namespace

void set_video_hooks(VideoHooks hooks) {
  std::lock_guard<std::mutex> lock(hooks_mutex());
  installed() = std::move(hooks);
}

VideoHooks video_hooks() {
  VideoHooks hooks;
  {
    // The lock covers only the copy, so a caller runs its hooks without holding it.
    std::lock_guard<std::mutex> lock(hooks_mutex());
    hooks = installed();
  }
  if (!hooks.extract_video_frame) {
    hooks.extract_video_frame = [](const std::filesystem::path&, std::string_view, std::string_view,
                                   std::uint32_t, const CancelFlag&) -> Result<std::vector<std::uint8_t>> {
      return Err(kFfmpegNotFoundText);
    };
  }
  if (!hooks.make_video_sprite) {
    hooks.make_video_sprite = [](const std::filesystem::path&, std::optional<std::int64_t>,
                                 const CancelFlag&) -> Result<VideoSprite> { return Err(kFfmpegNotFoundText); };
  }
  if (!hooks.ffmpeg_available) hooks.ffmpeg_available = [] { return false; };
  if (!hooks.record_sprite_failure) {
    hooks.record_sprite_failure = [](std::int64_t, const std::filesystem::path&, const FileStamp&) {};
  }
  if (!hooks.forget_sprite_failure) hooks.forget_sprite_failure = [](std::int64_t) {};
  return hooks;
}

}  // namespace torvel
