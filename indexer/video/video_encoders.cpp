// The encoder chain and its fallback loop.
#include "indexer/video/video_encoders.h"

#include <array>

namespace torvel {

namespace {

// Holds the list of encoders and runs an encode through it until one succeeds. The index of the
// winner is kept in the shared state, so the next encode starts there. The caller must hold the
// state's lock throughout, as the index is read and written here without locking.
constexpr std::array<std::string_view, 2> kCudaDecode = {"-hwaccel", "cuda"};
constexpr std::array<FfmpegEncoder, 5> kEncoders = {{
    {"h264_nvenc", kCudaDecode},
    {"h264_qsv", {}},
    {"h264_amf", {}},
    {"h264_mf", {}},
    {"libx264", {}},
}};

}  // namespace

std::span<const FfmpegEncoder> ffmpeg_encoders() { return kEncoders; }

VideoEncodeState& video_encode_state() {
  static VideoEncodeState state;
  return state;
}

EncodeOutcome encode_with_fallback(VideoEncodeState& state, const FfmpegEnv& env,
                                   const std::filesystem::path& source,
                                   const std::function<std::vector<std::string>(const FfmpegEncoder&)>& args_for) {
  const std::span<const FfmpegEncoder> encoders = ffmpeg_encoders();
  // The remainder keeps the index inside the list. A start of 3 gives the order 3, 4, 0, 1, 2.
  const std::size_t start = state.last_good_encoder % encoders.size();
  EncodeOutcome outcome;
  for (std::size_t k = 0; k < encoders.size(); ++k) {
    const std::size_t index = (start + k) % encoders.size();
    const FfmpegEncoder& encoder = encoders[index];
    if (!env.ffmpeg) {
      outcome.last_error = kFfmpegNotFoundText;
      continue;
    }
    FfmpegCommand command{*env.ffmpeg, args_for(encoder), ChildStdin::Null};
    auto output = run_ffmpeg(command, std::nullopt, nullptr, env.run);
    if (!output) {
      // A runner error moves on to the next encoder, just as a non-zero exit does.
      outcome.last_error = std::move(output.error());
      continue;
    }
    if (output->exit_code != 0) {
      outcome.last_error =
          "ffmpeg (" + std::string(encoder.name) + ") failed: " + message_path_text(source) + ": " +
          summarize_ffmpeg_stderr(std::string_view(output->stderr_bytes.data(), output->stderr_bytes.size()));
      continue;
    }
    // Reached on success only, so a round in which all encoders fail leaves the remembered index
    // as it was.
    state.last_good_encoder = index;
    outcome.encoder = index;
    outcome.last_error.clear();
    return outcome;
  }
  return outcome;
}

}  // namespace torvel
