// The two pictures of a video: one still frame (its grid thumbnail), and a 4 x 4 sprite sheet of
// frames from its first seconds that the interface plays while the pointer rests on the tile.
// Both come from ffmpeg as one PNG on standard output. HEIF stills take the same entry point but
// are decoded by libheif, since Debian's ffmpeg cannot open HEIF files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/thumbnails/video_services.h"
#include "indexer/video/ffmpeg_location.h"
#include "library/core/result.h"

namespace torvel {

// The sheet's tile box and the longest span it covers.
inline constexpr std::uint32_t kSpriteTileSize = 256;
inline constexpr std::int64_t kSpriteMaxSpanMs = 8000;
inline constexpr std::int64_t kSpriteMinSpanMs = 100;
// From this known duration on, only key frames are decoded for the sheet.
inline constexpr std::int64_t kSpriteKeyFramesFromMs = 60000;

// ffmpeg's arguments for one frame: stream `map` ("0:v:0"), `filter` placed before the scaler
// ("thumbnail=10," for video thumbnails, may be empty), fitted into size x size. Pure.
std::vector<std::string> video_frame_args(const std::filesystem::path& path, std::string_view map,
                                          std::string_view filter, std::uint32_t size);

// The sheet's plan for a video of `duration_ms` (absent, 0 or below: unknown, taken as 8 s): the
// covered span and ffmpeg's arguments. Pure.
struct SpritePlan {
  std::int64_t sample_duration_ms = 0;  // 100 to 8000
  std::vector<std::string> args;
};
SpritePlan video_sprite_plan(const std::filesystem::path& path, std::optional<std::int64_t> duration_ms);

// One frame of a video as PNG bytes, fitted into size x size (time limit 180 s, `cancel` honoured).
// Fails with "ffmpeg not found" without starting anything when there is no ffmpeg, with
// "ffmpeg failed: {path}: {stderr}" when ffmpeg exits non-zero or prints nothing, and with the
// runner's errors. A HEIF path is decoded by libheif instead (see heif_frame.h; no ffmpeg needed):
// map "0:g:0" is the primary image, "0:v:0" its embedded thumbnail (the primary image when it has
// none); `filter` is not used there.
Result<std::vector<std::uint8_t>> extract_video_frame(const std::filesystem::path& path, std::string_view map,
                                                      std::string_view filter, std::uint32_t size,
                                                      const CancelFlag& cancel,
                                                      const FfmpegEnv& env = default_ffmpeg_env());

// The sprite sheet: 16 frames over the plan's span, every tile fitted into 256 x 256, the sheet
// encoded as JPEG of quality 80 (time limit 300 s). Fails with "ffmpeg not found", with
// "ffmpeg sprite failed: {path}: {stderr}", with the runner's errors and with the PNG decoder's
// or JPEG encoder's text.
Result<VideoSprite> make_video_sprite(const std::filesystem::path& path, std::optional<std::int64_t> duration_ms,
                                      const CancelFlag& cancel, const FfmpegEnv& env = default_ffmpeg_env());

}  // namespace torvel
