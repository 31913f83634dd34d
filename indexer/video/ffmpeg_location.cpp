// The once-only ffmpeg search.
#include "indexer/video/ffmpeg_location.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace torvel {

std::vector<std::filesystem::path> ffmpeg_candidates(const std::optional<std::string>& env_value,
                                                     const std::optional<std::filesystem::path>& exe_dir) {
  std::vector<std::filesystem::path> out;
  if (env_value) out.emplace_back(*env_value);
  if (exe_dir) out.push_back(*exe_dir / "ffmpeg");
  out.emplace_back("ffmpeg");
  return out;
}

std::optional<std::filesystem::path> resolve_ffmpeg(const std::vector<std::filesystem::path>& candidates,
                                                    const FfmpegRunContext& context) {
  for (const std::filesystem::path& candidate : candidates) {
    // An empty program name would be looked up on PATH as "" and fail; skip the start.
    if (candidate.empty()) continue;
    FfmpegCommand probe{candidate, {"-version"}, ChildStdin::Inherit};
    auto output = run_ffmpeg(probe, kVersionProbeLimitS, nullptr, context);
    if (output && output->exit_code == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

const std::optional<std::filesystem::path>& ffmpeg_path() {
  static std::once_flag once;
  static std::optional<std::filesystem::path> path;
  std::call_once(once, [] {
    std::optional<std::string> env_value;
    if (const char* value = std::getenv("LUMORA_FFMPEG")) env_value = value;
    path = resolve_ffmpeg(ffmpeg_candidates(env_value, executable_dir()));
  });
  return path;
}

const FfmpegEnv& default_ffmpeg_env() {
  static const FfmpegEnv env{ffmpeg_path(), FfmpegRunContext{}};
  return env;
}

}  // namespace torvel
