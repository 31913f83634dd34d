// The H.264 encoders that proxies and video exports try, first that works wins, and the memory of
// the last one that worked. Hardware encoders come first; the chain ends with the software encoder
// libx264, which Debian's ffmpeg always has. Encodes are run one at a time under the encode lock,
// which also guards the memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/video/ffmpeg_location.h"

namespace torvel {

struct FfmpegEncoder {
  std::string_view name;                           // the value of "-c:v"
  std::span<const std::string_view> before_input;  // arguments placed before "-i"
};

// The chain, in order: h264_nvenc (with "-hwaccel", "cuda"), h264_qsv, h264_amf, h264_mf, libx264.
std::span<const FfmpegEncoder> ffmpeg_encoders();

// The encode lock and the index of the encoder that last worked (0 at start-up, never saved).
// The lock is a plain mutex: one left behind by a failed holder is taken over as it is.
struct VideoEncodeState {
  std::mutex lock;
  std::size_t last_good_encoder = 0;
};

VideoEncodeState& video_encode_state();

struct EncodeOutcome {
  std::optional<std::size_t> encoder;  // the index that succeeded
  std::string last_error;              // the last attempt's error when none did
};

// With state.lock held by the caller: reads last_good_encoder once and tries every encoder from it,
// wrapping round, each with the arguments `args_for` builds (no time limit, no cancel flag,
// standard input empty). An attempt fails with "ffmpeg not found", the runner's error, or
// "ffmpeg ({encoder}) failed: {source}: {stderr}". On success last_good_encoder is set.
EncodeOutcome encode_with_fallback(VideoEncodeState& state, const FfmpegEnv& env,
                                   const std::filesystem::path& source,
                                   const std::function<std::vector<std::string>(const FfmpegEncoder&)>& args_for);

}  // namespace torvel
