// Frame and sprite-sheet command lines, their runs, and the HEIF detour through libheif.
#include "indexer/video/video_frames.h"

#include <algorithm>
#include <cstdio>

#include "indexer/imaging/heif_decode.h"
#include "indexer/imaging/image_decode.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/video/heif_frame.h"

namespace torvel {

namespace {

// Builds ffmpeg command lines for a still frame and for a sprite sheet, runs them and returns the
// picture bytes. Both runs read one PNG from standard output; the frame is returned as it is,
// while the sheet is decoded and encoded again as JPEG. HEIF paths leave the frame road early and
// go through libheif. The helpers here format seconds for the filter text and build the error for
// a failed run.
std::string three_decimals(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// The stderr bytes are passed with their length, so they need no terminating zero.
std::string failure_text(const char* what, const std::filesystem::path& path, const FfmpegOutput& output) {
  return std::string(what) + message_path_text(path) + ": " +
         summarize_ffmpeg_stderr(std::string_view(output.stderr_bytes.data(), output.stderr_bytes.size()));
}

}  // namespace

std::vector<std::string> video_frame_args(const std::filesystem::path& path, std::string_view map,
                                          std::string_view filter, std::uint32_t size) {
  const std::string box = std::to_string(size);
  // The filter is joined straight to the scaler, so a non-empty one must end with a comma. Map
  // "0:v:0", filter "thumbnail=10," and size 256 give
  // "[0:v:0]thumbnail=10,scale=256:256:force_original_aspect_ratio=decrease[o]".
  std::string graph = "[" + std::string(map) + "]" + std::string(filter) + "scale=" + box + ":" + box +
                      ":force_original_aspect_ratio=decrease[o]";
  return {"-v",  "error", "-nostdin", "-threads",  "2", "-i", ffmpeg_file_arg(path), "-filter_complex",
          graph, "-map",  "[o]",      "-frames:v", "1", "-f", "image2pipe",          "-c:v",
          "png", "-"};
}

SpritePlan video_sprite_plan(const std::filesystem::path& path, std::optional<std::int64_t> duration_ms) {
  // This value stays unclamped because the key-frame test below needs the real length; after
  // clamping to 8000 it could never reach 60000.
  const std::int64_t c = duration_ms && *duration_ms > 0 ? *duration_ms : kSpriteMaxSpanMs;
  SpritePlan plan;
  plan.sample_duration_ms = std::clamp(c, kSpriteMinSpanMs, kSpriteMaxSpanMs);
  // The same limits as the span above, in seconds: 3000 ms gives "3.000", 50 ms gives "0.100" and
  // 120000 ms gives "8.000".
  const std::string d = three_decimals(std::clamp(static_cast<double>(c) / 1000.0, 0.1, 8.0));
  const std::string box = std::to_string(kSpriteTileSize);
  plan.args = {"-v", "error", "-nostdin", "-threads", "2"};
  if (c >= kSpriteKeyFramesFromMs) {
    // A decoder option, so it must stand before "-i" to act on the input.
    plan.args.insert(plan.args.end(), {"-skip_frame", "nokey"});
  }
  // The rate 16/d over d seconds yields the 16 tiles: for "8.000" that is 2 frames a second. A
  // stream that ends early is padded with copies of its last frame, and the trim then cuts the
  // padding back to d seconds.
  plan.args.insert(plan.args.end(),
                   {"-i", ffmpeg_file_arg(path), "-t", d, "-vf",
                    "fps=16/" + d + ",tpad=stop_mode=clone:stop_duration=" + d + ",trim=duration=" + d +
                        ",scale=" + box + ":" + box + ":force_original_aspect_ratio=decrease,tile=4x4",
                    "-frames:v", "1", "-f", "image2pipe", "-c:v", "png", "-"});
  return plan;
}

Result<std::vector<std::uint8_t>> extract_video_frame(const std::filesystem::path& path, std::string_view map,
                                                      std::string_view filter, std::uint32_t size,
                                                      const CancelFlag& cancel, const FfmpegEnv& env) {
  // Comes before the ffmpeg check, so HEIF files work on a machine without ffmpeg.
  if (is_heif_path(path)) {
    // The flag is looked at once, before decoding; decode_heif is not given it, so a later cancel
    // does not stop the decode.
    if (cancel && cancel->load()) return Err(kFfmpegCancelledText);
    auto image = decode_heif(path, map == "0:g:0" ? HeifPicture::Primary : HeifPicture::Thumbnail, size);
    if (!image) return Err("ffmpeg failed: " + message_path_text(path) + ": " + image.error().describe());
    return encode_png(*image);
  }
  if (!env.ffmpeg) return Err(kFfmpegNotFoundText);
  if (auto input = check_ffmpeg_input(path); !input) return Err(std::move(input.error()));
  FfmpegCommand command{*env.ffmpeg, video_frame_args(path, map, filter, size), ChildStdin::Null};
  auto output = run_ffmpeg(command, kFrameLimitS, cancel, env.run);
  if (!output) return Err(std::move(output.error()));
  // ffmpeg can exit with 0 without having written a frame, so empty output counts as a failure
  // too.
  if (output->exit_code != 0 || output->stdout_bytes.empty()) {
    return Err(failure_text("ffmpeg failed: ", path, *output));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(output->stdout_bytes.data());
  return std::vector<std::uint8_t>(bytes, bytes + output->stdout_bytes.size());
}

Result<VideoSprite> make_video_sprite(const std::filesystem::path& path, std::optional<std::int64_t> duration_ms,
                                      const CancelFlag& cancel, const FfmpegEnv& env) {
  SpritePlan plan = video_sprite_plan(path, duration_ms);
  if (!env.ffmpeg) return Err(kFfmpegNotFoundText);
  if (auto input = check_ffmpeg_input(path); !input) return Err(std::move(input.error()));
  // Only the arguments are moved out of the plan; its sample duration is still read for the result
  // at the end.
  FfmpegCommand command{*env.ffmpeg, std::move(plan.args), ChildStdin::Null};
  auto output = run_ffmpeg(command, kSpriteLimitS, cancel, env.run);
  if (!output) return Err(std::move(output.error()));
  if (output->exit_code != 0 || output->stdout_bytes.empty()) {
    return Err(failure_text("ffmpeg sprite failed: ", path, *output));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(output->stdout_bytes.data());
  auto sheet = decode_by_signature(std::span<const std::uint8_t>(bytes, output->stdout_bytes.size()));
  if (!sheet) return Err(sheet.error().describe());
  auto jpeg = encode_jpeg(*sheet, kThumbnailJpegQuality);
  if (!jpeg) return Err(jpeg.error().describe());
  return VideoSprite{std::move(*jpeg), plan.sample_duration_ms};
}

}  // namespace torvel
