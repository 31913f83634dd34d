// Video export: the copy road, and the re-encode road with its bit rate, filter chain and the
// encoder fallback.
#include "indexer/video/video_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "indexer/video/ffmpeg_runner.h"
#include "indexer/video/output_name.h"
#include "library/core/path_text.h"
#include "library/core/utf8.h"

namespace torvel {

namespace {

std::uint32_t long_edge(const VideoExportItem& item) { return std::max(item.width, item.height); }

// Trim times come from a stored edit: a value that is not a finite, non-negative number counts as 0.
double checked_seconds(double value) { return std::isfinite(value) && value > 0 ? value : 0.0; }

std::string three_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

bool needs_reencode(const VideoExportItem& item, const VideoExportChoice& choice) {
  return export_downscales(item, choice) || item.rotation % 360 != 0 || item.edit.trim.has_value();
}

// The text after the last "." of the source's file name (none for a leading "." only), lossy
// UTF-8, case kept.
std::string copy_extension(const std::filesystem::path& source) {
  const std::string name = source.filename().native();
  const std::optional<std::string_view> ext = file_extension(name);
  return ext ? lossy_utf8(*ext) : std::string();
}

}  // namespace

bool export_downscales(const VideoExportItem& item, const VideoExportChoice& choice) {
  return choice.long_edge_limit != 0 && choice.long_edge_limit < long_edge(item);
}

std::uint64_t video_export_bitrate(const VideoExportItem& item, const VideoExportChoice& choice) {
  const int q = std::clamp(choice.quality, 70, 95) - 70;
  const double bits_per_pixel = 0.07 + 0.0052 * q;
  const double s = export_downscales(item, choice)
                       ? static_cast<double>(choice.long_edge_limit) / static_cast<double>(long_edge(item))
                       : 1.0;
  const double w = std::max<std::uint32_t>(item.width, 1) * s;
  const double h = std::max<std::uint32_t>(item.height, 1) * s;
  const double rate = std::clamp(bits_per_pixel * w * h * 30.0, 1000000.0, 100000000.0);
  return static_cast<std::uint64_t>(rate);
}

std::string video_export_filter(const VideoExportItem& item, const VideoExportChoice& choice) {
  std::string chain;
  switch (item.rotation % 360) {
    case 90: chain = "transpose=1,"; break;
    case 180: chain = "transpose=1,transpose=1,"; break;
    case 270: chain = "transpose=2,"; break;
    default: break;
  }
  if (export_downscales(item, choice)) {
    const std::string n = std::to_string(choice.long_edge_limit);
    chain += "scale=w='if(gt(iw,ih),min(" + n + ",iw),-2)':h='if(gt(iw,ih),-2,min(" + n + ",ih))',";
  }
  return chain + "format=yuv420p";
}

std::vector<std::string> video_export_args(const FfmpegEncoder& encoder, const VideoExportItem& item,
                                           const VideoExportChoice& choice, const std::filesystem::path& output) {
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-y"};
  for (std::string_view a : encoder.before_input) args.emplace_back(a);
  double start = 0, length = 0;
  const std::optional<std::array<double, 2>>& trim = item.edit.trim;
  if (trim) {
    start = checked_seconds((*trim)[0]);
    length = checked_seconds(checked_seconds((*trim)[1]) - start);
    args.insert(args.end(), {"-ss", three_decimals(start)});
  }
  args.insert(args.end(), {"-i", ffmpeg_file_arg(item.source)});
  if (trim) args.insert(args.end(), {"-t", three_decimals(length)});
  args.insert(args.end(),
              {"-map", "0:v:0", "-map", "0:a:0?", "-map_metadata", "0", "-vf", video_export_filter(item, choice),
               "-c:v", std::string(encoder.name), "-b:v", std::to_string(video_export_bitrate(item, choice)),
               "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", ffmpeg_file_arg(output)});
  return args;
}

Result<std::filesystem::path> export_video(const std::filesystem::path& folder, const VideoExportItem& item,
                                           const VideoExportChoice& choice, const FfmpegEnv& env,
                                           VideoEncodeState& state) {
  if (auto input = check_ffmpeg_input(item.source); !input) return Err(std::move(input.error()));
  std::error_code ec;
  if (!needs_reencode(item, choice)) {
    auto reserved = free_output_path(folder, item.source, copy_extension(item.source));
    if (!reserved) return Err(std::move(reserved.error()));
    reserved->file.reset();
    std::filesystem::copy_file(item.source, reserved->path, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::error_code ignored;
      std::filesystem::remove(reserved->path, ignored);
      return Err(ec.message());
    }
    return std::move(reserved->path);
  }

  // ffmpeg writes into a hidden temporary in the folder (it needs a path, and picks the MP4 muxer by
  // its extension); the export's name goes to the file only once an encode has succeeded, so a
  // killed program or ffmpeg never leaves a partial file under a visible name. The temporary is
  // created before the lock, so a folder that cannot be written fails at once.
  auto staged = stage_output(folder, ExportStaging::named, "mp4");
  if (!staged) return Err(std::move(staged.error()));
  EncodeOutcome outcome;
  {
    std::lock_guard<std::mutex> lock(state.lock);
    outcome = encode_with_fallback(state, env, item.source, [&](const FfmpegEncoder& encoder) {
      return video_export_args(encoder, item, choice, staged->named());
    });
  }
  if (!outcome.encoder) return Err(std::move(outcome.last_error));  // the temporary goes with `staged`
  return staged->publish(folder, item.source, "mp4");
}

}  // namespace torvel
