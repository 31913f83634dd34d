// Finding a working ffmpeg, once per process. The candidates, in order: the value of
// LUMORA_FFMPEG whenever it is set (an empty value too, which simply fails), "ffmpeg" in the
// directory of the running executable, and the bare name "ffmpeg" looked up on PATH. The first
// whose "ffmpeg -version" exits with 0 within 3 s wins; a later change of the variable or of the
// programs on disk is not noticed until the program restarts.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "indexer/video/ffmpeg_runner.h"

namespace torvel {

// The candidate list from the variable's value (nullopt: not set) and the executable's directory
// (nullopt: unknown). Pure.
std::vector<std::filesystem::path> ffmpeg_candidates(const std::optional<std::string>& env_value,
                                                     const std::optional<std::filesystem::path>& exe_dir);

// Probes the candidates in order with "-version" (standard input inherited, 3 s each, through
// run_ffmpeg, so the probes count as media processes and are refused after the shutdown began);
// a failed start, a time-out or a non-zero exit moves on. nullopt when none works.
std::optional<std::filesystem::path> resolve_ffmpeg(const std::vector<std::filesystem::path>& candidates,
                                                    const FfmpegRunContext& context = {});

// The directory of the running executable (/proc/self/exe), when it can be read.
std::optional<std::filesystem::path> executable_dir();

// The process-wide result: resolved from the environment on the first call (concurrent first
// callers wait for it), then the same answer for the life of the process. Blocks up to 3 s per
// candidate the first time.
const std::optional<std::filesystem::path>& ffmpeg_path();

// What every ffmpeg user works with: the executable (absent: each use fails with
// "ffmpeg not found" and starts nothing) and how runs are counted and timed.
struct FfmpegEnv {
  std::optional<std::filesystem::path> ffmpeg;
  FfmpegRunContext run;
};

// The process's own: ffmpeg_path(), the process-wide registry and the system clock.
const FfmpegEnv& default_ffmpeg_env();

}  // namespace torvel
