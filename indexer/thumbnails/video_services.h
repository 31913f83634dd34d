// The thumbnail road's seam to the video code: the builder, the renderers of previews and edits,
// the export and the schemes make video frames and hover sprites and keep the failed-sprite memo
// through these functions. They are filled once for the whole program by
// application_video_services (app/thumbnails/video_services.h) from the video module's ffmpeg
// road, and handed on as a value (the builder takes its copy when it is made), not a process-wide
// setting, so a program or test that forgets them gets the stand-ins and never another program's.
// For any member left empty, video work fails with "ffmpeg not found" and memo calls do nothing,
// so photos are unaffected.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/files/file_stamp.h"
#include "library/core/result.h"

namespace torvel {

// A shared cancel flag: set, and running ffmpeg work ends early.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// A video's hover sprite sheet: the JPEG and the span each of its frames stands for.
struct VideoSprite {
  std::vector<std::uint8_t> jpeg;
  std::int64_t sample_duration_ms = 0;
};

struct VideoServices {
  // One frame of `path` as PNG bytes, through ffmpeg: input stream `map` ("0:v:0", "0:g:0"), an
  // extra filter put before the scale ("thumbnail=10," or empty), fitted into size x size.
  std::function<Result<std::vector<std::uint8_t>>(const std::filesystem::path& path, std::string_view map,
                                                  std::string_view filter, std::uint32_t size,
                                                  const CancelFlag& cancel)>
      extract_video_frame;
  // The 4x4 sprite sheet of a video of `duration_ms` (absent when unknown).
  std::function<Result<VideoSprite>(const std::filesystem::path& path, std::optional<std::int64_t> duration_ms,
                                    const CancelFlag& cancel)>
      make_video_sprite;
  // Whether the once-only ffmpeg lookup found an executable (runs the lookup the first time).
  std::function<bool()> ffmpeg_available;
  // The process-wide failed-sprite memo.
  std::function<void(std::int64_t media_id, const std::filesystem::path& path, const FileStamp& stamp)>
      record_sprite_failure;
  std::function<void(std::int64_t media_id)> forget_sprite_failure;
};

// `services` with every empty member filled by the "no ffmpeg" stand-in; the thumbnail road calls
// only services passed through here, so it never meets an empty member.
VideoServices with_video_stand_ins(VideoServices services);

// The text of video work without a filled service.
inline constexpr const char* kFfmpegNotFoundText = "ffmpeg not found";

}  // namespace torvel
