// Playback proxies: an H.264 MP4 copy of a video the web view cannot play, at most 1920 pixels on
// its long edge, kept in the folder "proxy" of the library directory under a name derived from the
// source's path, size and last-write time, and reused until the source changes. A proxy appears
// under its final name only when complete (it is written as "{name}.tmp.mp4" and renamed).
#pragma once

#include <filesystem>

#include "indexer/video/video_encoders.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

// The proxy folder: the parent of paths.library_db ("." when it has none) joined with "proxy".
std::filesystem::path proxy_folder(const LibraryPaths& paths);

// The proxy's file: 16 lower-case hex digits of SipHash-1-3 (zero key) over the source's path
// components (so "a//b" and "a/./b" name the same file as "a/b"), then, when the source's
// attributes can be read, its size and its last-write time in 100-ns ticks since 1601, and ".mp4".
// Never fails.
std::filesystem::path video_proxy_path(const LibraryPaths& paths, const std::filesystem::path& source);

// Returns the proxy's path, encoding it first when nothing exists under that name, all under the
// encode lock (so a second call for the same video waits and then finds the finished proxy).
// Fails with the file system's text when the folder cannot be made or the finished file cannot be
// renamed (the temporary file then stays), and with "no H.264 encoder worked: {source}" when
// every encoder failed (the temporary file is deleted). No time limit; blocks.
Result<std::filesystem::path> build_video_proxy(const LibraryPaths& paths, const std::filesystem::path& source,
                                                const FfmpegEnv& env = default_ffmpeg_env(),
                                                VideoEncodeState& state = video_encode_state());

}  // namespace torvel
