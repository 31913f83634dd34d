// The one way the program runs ffmpeg: one invocation to completion with both output streams
// captured by their own reader threads, an optional time limit, an optional cancel flag, and the
// process-wide stop that the shutdown uses. Callers build the argument list; this file chooses no
// ffmpeg arguments. A child is never left running when run_ffmpeg returns: every way out after
// the start ends the child's whole process group and reaps it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/thumbnails/video_services.h"
#include "library/core/clock.h"
#include "library/core/result.h"
#include "platform/process/child_process.h"

namespace torvel {

inline constexpr const char* kMediaShutdownText = "media process shutdown requested";
inline constexpr const char* kFfmpegCancelledText = "ffmpeg cancelled";

// The time limits of the ffmpeg uses, in whole seconds (proxies and exports have none). The version
// probe answers in a few milliseconds on an idle machine; its limit is long because a probe that is
// merely slow, on a machine whose every processor is busy, must not be taken for a missing ffmpeg.
inline constexpr std::uint32_t kVersionProbeLimitS = 30;
inline constexpr std::uint32_t kNativeProbeLimitS = 30;
inline constexpr std::uint32_t kFrameLimitS = 180;
inline constexpr std::uint32_t kSpriteLimitS = 300;

// The state all runs share: how many are admitted and not yet finished, and the shutdown switch.
// Its lock ignores poisoning (it is a plain mutex held only to count), so a failed run never
// stops later ones. One process-wide instance; tests make their own.
class MediaProcessRegistry {
 public:
  // Counts a new run; false (uncounted) once the shutdown was requested.
  bool admit();
  // Uncounts a run; wakes wait_idle's waiters when none is left.
  void release();
  // Refuses new runs for good and makes running ones stop at their next polling pass.
  void forbid();
  // Returns when no admitted run is left. No time limit: call forbid() first.
  void wait_idle();
  bool shutdown_requested() const { return shutdown_requested_.load(std::memory_order_acquire); }
  std::uint64_t running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::uint64_t running_ = 0;
  std::atomic<bool> shutdown_requested_{false};
};

MediaProcessRegistry& media_process_registry();

// forbid / wait_idle on the process-wide registry (the shutdown's two steps).
void forbid_media_processes();
void stop_media_processes();

// One prepared ffmpeg invocation.
struct FfmpegCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  ChildStdin stdin_mode = ChildStdin::Null;
};

struct FfmpegOutput {
  std::vector<char> stdout_bytes;
  std::vector<char> stderr_bytes;
  int exit_code = 0;  // 0 is success; a signal's end reads as 128 + its number
};

// How a run is timed and where it is counted; the defaults are the process's own.
struct FfmpegRunContext {
  MediaProcessRegistry* registry = &media_process_registry();
  Clock* clock = &system_clock();
};

// Runs `command` to completion (see the file comment). Polls every 20 ms (no pause before the
// first pass): the shutdown switch or `cancel` ends it with "ffmpeg cancelled"; reaching
// `limit_s` seconds ends it with "ffmpeg timed out after {limit_s} seconds". Fails with
// "media process shutdown requested" after forbid (uncounted), with the system's text when the
// program cannot start or waiting or reading fails, with "ffmpeg stdout reader panicked" /
// "ffmpeg stderr reader panicked" when a reader thread failed. A non-zero exit code is not an
// error. Blocks the calling thread; any thread.
Result<FfmpegOutput> run_ffmpeg(const FfmpegCommand& command, std::optional<std::uint32_t> limit_s,
                                const CancelFlag& cancel, const FfmpegRunContext& context = {});

// The failure text of a run that reached its time limit: "ffmpeg timed out after {limit_s} seconds".
std::string ffmpeg_timed_out_text(std::uint32_t limit_s);

// The failure text of captured standard error: lossy UTF-8, at most its first 4000 characters
// (code points), white space trimmed at both ends. Pure.
std::string summarize_ffmpeg_stderr(std::string_view stderr_bytes);

// A file path as ffmpeg must get it: absolute, so that it can never read as an option (leading
// "-") or a protocol ("name:..."), and with its bytes unchanged.
std::string ffmpeg_file_arg(const std::filesystem::path& path);

// Refuses an input file that is not a regular file, with "PATH: not a regular file" (or the
// open's error), before ffmpeg is started on it: ffmpeg opening a FIFO would block until its time
// limit, or for ever where a use has none. A non-blocking open, made right before the start.
Status<std::string> check_ffmpeg_input(const std::filesystem::path& path);

// A path as text for messages: lossy UTF-8 of its bytes.
std::string message_path_text(const std::filesystem::path& path);

}  // namespace torvel
