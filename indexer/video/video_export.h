// Exporting one video into the folder the user picked: copied byte for byte when it needs no
// change, otherwise re-encoded into an H.264 MP4 that is turned by the item's rotation, cut to its
// trim and limited to the export's long edge, trying the encoder chain of video_encoders.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "indexer/edit/edit.h"
#include "indexer/video/video_encoders.h"
#include "library/core/result.h"

namespace torvel {

struct VideoExportItem {
  std::filesystem::path source;
  Edit edit;                   // the stored edit; of it only `trim`, [start, end] in seconds, counts
  std::uint16_t rotation = 0;  // media.rotate in degrees, taken modulo 360
  std::uint32_t width = 0;     // media.width, 0 when unknown
  std::uint32_t height = 0;    // media.height, 0 when unknown
};

// The dialog's two choices.
struct VideoExportChoice {
  std::uint32_t long_edge_limit = 0;  // 0: the source size
  int quality = 85;                   // counted within 70..95
};

// True when the limit is set and below the item's long edge.
bool export_downscales(const VideoExportItem& item, const VideoExportChoice& choice);

// Bits per second: (0.07 + 0.0052 * (quality in 70..95 - 70)) * w * h * 30 with the sides scaled
// by limit / long edge when downscaling (unknown sides count as 1), within 1,000,000..100,000,000,
// cut to a whole number. Pure.
std::uint64_t video_export_bitrate(const VideoExportItem& item, const VideoExportChoice& choice);

// The "-vf" chain: the quarter turns, the scale when downscaling, then "format=yuv420p". Pure.
std::string video_export_filter(const VideoExportItem& item, const VideoExportChoice& choice);

// The full argument list of one attempt with `encoder`, writing `output`. Pure.
std::vector<std::string> video_export_args(const FfmpegEncoder& encoder, const VideoExportItem& item,
                                           const VideoExportChoice& choice, const std::filesystem::path& output);

// Exports the item into `folder` and answers the written file's path. A copy keeps the source's
// extension (case included) and goes to a name reserved first. A re-encode is written into a
// hidden temporary in `folder` and gets "{stem}.mp4" (or "{stem}-N.mp4") only after ffmpeg has
// succeeded, never replacing a file (output_name.h). Fails with the naming error ("no free name",
// the system's text), the copy's file-system text, or the last encoder attempt's error; a failed
// copy or encode leaves neither its output name nor a temporary. Blocks for the copy or the
// encode; re-encodes run one at a time under the encode lock.
Result<std::filesystem::path> export_video(const std::filesystem::path& folder, const VideoExportItem& item,
                                           const VideoExportChoice& choice,
                                           const FfmpegEnv& env = default_ffmpeg_env(),
                                           VideoEncodeState& state = video_encode_state());

}  // namespace torvel
