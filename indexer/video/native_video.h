// Whether the web view can play a video file as it is: only files of the video formats the table
// of media formats gives a MIME type (mp4, m4v and mov) whose first video stream, as ffmpeg
// reports it, is H.264. The answer is kept per path for the life of the
// process (nothing is saved, nothing is invalidated).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "indexer/video/ffmpeg_location.h"
#include "library/core/mutex.h"

namespace torvel {

// The per-path answers. Its lock guards only the map and is never held while ffmpeg runs; once
// poisoned, the cache is bypassed and every call examines the file again.
class NativeVideoCache {
 public:
  std::optional<bool> lookup(const std::string& path);
  void store(const std::string& path, bool answer);

 private:
  Mutex<std::unordered_map<std::string, bool>> answers_;
};

NativeVideoCache& native_video_cache();

// The codec name in ffmpeg's "-i" report: in the first line (lines split at "\n", a "\r" before it
// dropped) that contains "Video: ", the text after the first "Video: " up to the first "," or " ".
// nullopt when no line has a video stream. Pure.
std::optional<std::string> first_video_codec(std::string_view ffmpeg_report);

// True or false, never an error: any failure on the way (a format without a MIME type, no
// ffmpeg, a run that fails or reaches its 30 s limit, the shutdown's ban) answers false, and that
// answer is kept too. Blocks while ffmpeg runs; call it on a blocking pool.
bool probe_native_video(const std::filesystem::path& path, const FfmpegEnv& env = default_ffmpeg_env(),
                        NativeVideoCache& cache = native_video_cache());

}  // namespace torvel
