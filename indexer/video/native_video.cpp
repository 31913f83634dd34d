// The native playback check.
#include "indexer/video/native_video.h"

#include "library/core/utf8.h"
#include "library/formats/media_format.h"

namespace torvel {

// Decides whether a video plays natively and remembers the answer by path. probe_native_video asks
// the cache first; on a miss, examine checks the format and the input, runs ffmpeg and passes its
// standard error to first_video_codec. No lock spans lookup and store, so two callers with the
// same new path may both run ffmpeg, and the later store stays.
std::optional<bool> NativeVideoCache::lookup(const std::string& path) {
  auto guard = answers_.lock();
  if (!guard) return std::nullopt;
  auto it = (*guard)->find(path);
  if (it == (*guard)->end()) return std::nullopt;
  return it->second;
}

void NativeVideoCache::store(const std::string& path, bool answer) {
  auto guard = answers_.lock();
  if (!guard) return;
  (**guard)[path] = answer;
}

NativeVideoCache& native_video_cache() {
  static NativeVideoCache cache;
  return cache;
}

std::optional<std::string> first_video_codec(std::string_view report) {
  constexpr std::string_view kMarker = "Video: ";
  while (!report.empty()) {
    const std::size_t eol = report.find('\n');
    std::string_view line = report.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const std::size_t at = line.find(kMarker); at != std::string_view::npos) {
      std::string_view rest = line.substr(at + kMarker.size());
      // "Video: h264 (High), yuv420p" gives "h264"; with no comma or space the rest of the line is
      // taken.
      return std::string(rest.substr(0, rest.find_first_of(", ")));
    }
    // The last line may lack a newline. Going on would wrap npos + 1 to 0, remove nothing and loop
    // forever.
    if (eol == std::string_view::npos) break;
    report.remove_prefix(eol + 1);
  }
  return std::nullopt;
}

namespace {

bool examine(const std::filesystem::path& path, const FfmpegEnv& env) {
  // Only the videos the web view may be handed as they are: those with a type in the table.
  const MediaFormat* format = media_format_for_path(path);
  if (format == nullptr || format->kind != MediaKind::Video || format->mime.empty()) return false;
  if (!env.ffmpeg || !check_ffmpeg_input(path)) return false;
  FfmpegCommand command{*env.ffmpeg, {"-hide_banner", "-nostdin", "-i", ffmpeg_file_arg(path)}, ChildStdin::Null};
  // No cancel flag is passed, so only the shutdown or the time limit cuts this run short.
  auto output = run_ffmpeg(command, kNativeProbeLimitS, nullptr, env.run);
  if (!output) return false;
  // ffmpeg exits non-zero here (no output file was named); only its report counts.
  const std::string report =
      lossy_utf8(std::string_view(output->stderr_bytes.data(), output->stderr_bytes.size()));
  return first_video_codec(report) == std::optional<std::string>("h264");
}

}  // namespace

bool probe_native_video(const std::filesystem::path& path, const FfmpegEnv& env, NativeVideoCache& cache) {
  // The raw path is the key, so "a.mp4" and "./a.mp4" are examined separately.
  const std::string key = path.native();
  if (auto known = cache.lookup(key)) return *known;
  const bool answer = examine(path, env);
  cache.store(key, answer);
  return answer;
}

}  // namespace torvel
