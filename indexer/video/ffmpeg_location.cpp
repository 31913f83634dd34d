// The once-only ffmpeg search.
#include "indexer/video/ffmpeg_location.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace torvel {

// Lists the places ffmpeg may be, probes them in order and keeps the settled outcome in one
// function-local FfmpegLocator. find_ffmpeg goes through that locator to search_ffmpeg, which
// starts each probe with run_ffmpeg; ffmpeg_path and default_ffmpeg_env build on its answer.
std::vector<std::filesystem::path> ffmpeg_candidates(const std::optional<std::string>& env_value,
                                                     const std::optional<std::filesystem::path>& exe_dir) {
  std::vector<std::filesystem::path> out;
  if (env_value) out.emplace_back(*env_value);
  if (exe_dir) out.push_back(*exe_dir / "ffmpeg");
  out.emplace_back("ffmpeg");
  return out;
}

FfmpegSearch search_ffmpeg(const std::vector<std::filesystem::path>& candidates, const FfmpegRunContext& context) {
  FfmpegSearch search{std::nullopt, true};
  for (const std::filesystem::path& candidate : candidates) {
    // An empty program name would be looked up on PATH as "" and fail; skip the start.
    if (candidate.empty()) continue;
    FfmpegCommand probe{candidate, {"-version"}, ChildStdin::Inherit};
    auto output = run_ffmpeg(probe, kVersionProbeLimitS, nullptr, context);
    // A working candidate settles the search even if an earlier one timed out, so that earlier one
    // is not tried again.
    if (output && output->exit_code == 0) return {candidate, true};
    // These cases are told apart by their exact error text, so the limit passed here must be the
    // one the probe ran with.
    if (!output && (output.error() == ffmpeg_timed_out_text(kVersionProbeLimitS) ||
                    output.error() == kFfmpegCancelledText || output.error() == kMediaShutdownText)) {
      search.settled = false;
    }
  }
  return search;
}

std::optional<std::filesystem::path> resolve_ffmpeg(const std::vector<std::filesystem::path>& candidates,
                                                    const FfmpegRunContext& context) {
  return search_ffmpeg(candidates, context).path;
}

FfmpegSearch FfmpegLocator::search() {
  // Held through the whole search, so that concurrent callers do not start probes of their own.
  std::lock_guard<std::mutex> lock(mutex_);
  if (settled_) return {*settled_, true};
  FfmpegSearch search = search_();
  // The outer optional means settled and the inner one found; storing an empty path makes "not
  // found" final too.
  if (search.settled) settled_ = search.path;
  return search;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

FfmpegSearch find_ffmpeg() {
  static FfmpegLocator locator([] {
    std::optional<std::string> env_value;
    if (const char* value = std::getenv("LUMORA_FFMPEG")) env_value = value;
    return search_ffmpeg(ffmpeg_candidates(env_value, executable_dir()));
  });
  return locator.search();
}

std::optional<std::filesystem::path> ffmpeg_path() { return find_ffmpeg().path; }

const FfmpegEnv& default_ffmpeg_env() {
  // Two separate objects: a reference handed out before ffmpeg was found stays valid and keeps
  // naming none, while later calls return the other.
  static const FfmpegEnv without{std::nullopt, FfmpegRunContext{}};
  std::optional<std::filesystem::path> found = ffmpeg_path();
  if (!found) return without;
  // A found ffmpeg is a settled answer, so the first one found is the only one there will be.
  static const FfmpegEnv with{std::move(found), FfmpegRunContext{}};
  return with;
}

}  // namespace torvel
