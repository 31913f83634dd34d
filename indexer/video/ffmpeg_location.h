// Finding a working ffmpeg, once per process. The candidates, in order: the value of
// LUMORA_FFMPEG whenever it is set (an empty value too, which simply fails), "ffmpeg" in the
// directory of the running executable, and the bare name "ffmpeg" looked up on PATH. The first
// whose "ffmpeg -version" exits with 0 within 30 s wins. Only a failed start or a non-zero exit rules
// a candidate out. A settled answer (found, or every candidate ruled out) holds for the life of the
// process; a search in which a probe did not even answer in 30 s is unsettled: it finds nothing
// that time, is never reported as a missing ffmpeg, and is made again at the next call, so a slow
// moment never disables videos until restart.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "indexer/video/ffmpeg_runner.h"

namespace torvel {

// The candidate list from the variable's value (nullopt: not set) and the executable's directory
// (nullopt: unknown). Pure.
std::vector<std::filesystem::path> ffmpeg_candidates(const std::optional<std::string>& env_value,
                                                     const std::optional<std::filesystem::path>& exe_dir);

// The outcome of one search. `settled` is false when no candidate worked and at least one probe did
// not finish (it timed out, or the run was cancelled or refused by the shutdown), so that a later
// search may answer otherwise; a failed start or a non-zero exit refuses a candidate for good.
struct FfmpegSearch {
  std::optional<std::filesystem::path> path;
  bool settled = true;
};

// Probes the candidates in order with "-version" (standard input inherited, 30 s each, through
// run_ffmpeg, so the probes count as media processes and are refused after the shutdown began);
// a failed start, a time-out or a non-zero exit moves on to the next.
FfmpegSearch search_ffmpeg(const std::vector<std::filesystem::path>& candidates,
                           const FfmpegRunContext& context = {});

// search_ffmpeg's path: nullopt when none works.
std::optional<std::filesystem::path> resolve_ffmpeg(const std::vector<std::filesystem::path>& candidates,
                                                    const FfmpegRunContext& context = {});

// Keeps the first settled answer of `search` for good; until there is one, each call searches
// again and answers an unsettled search's path (none). Thread-safe: concurrent callers wait for a
// search in progress.
class FfmpegLocator {
 public:
  explicit FfmpegLocator(std::function<FfmpegSearch()> search) : search_(std::move(search)) {}
  // The settled answer, or a new search's outcome while there is none.
  FfmpegSearch search();
  std::optional<std::filesystem::path> path() { return search().path; }

 private:
  std::function<FfmpegSearch()> search_;
  std::mutex mutex_;
  std::optional<std::optional<std::filesystem::path>> settled_;
};

// The directory of the running executable (/proc/self/exe), when it can be read.
std::optional<std::filesystem::path> executable_dir();

// The process-wide search (an FfmpegLocator over the environment's candidates): blocks up to 30 s
// per candidate until the answer is settled, then answers at once.
FfmpegSearch find_ffmpeg();

// find_ffmpeg's path: nullopt when none works, or none answered in time this call.
std::optional<std::filesystem::path> ffmpeg_path();

// What every ffmpeg user works with: the executable (absent: each use fails with
// "ffmpeg not found" and starts nothing) and how runs are counted and timed.
struct FfmpegEnv {
  std::optional<std::filesystem::path> ffmpeg;
  FfmpegRunContext run;
};

// The process's own: ffmpeg_path(), the process-wide registry and the system clock. The reference
// stays valid for the life of the process; once ffmpeg is found it always names the found one.
const FfmpegEnv& default_ffmpeg_env();

}  // namespace torvel
