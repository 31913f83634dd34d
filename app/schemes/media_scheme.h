// The media scheme: the full-size content of one catalogue item. A photo the web view shows is
// sent as it is, or re-encoded smaller when the page asks for at most half its long edge; a
// playable video is sent as it is and a video the web view cannot play through its playback
// proxy, both with byte ranges so the video element can seek; other photo formats are decoded to
// a JPEG. Failures are bare: 404 (no item, no file), 409 (proxy not made yet), 415 (cannot be
// shown), 416 (a range outside the file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "indexer/thumbnails/video_services.h"
#include "indexer/video/ffmpeg_location.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"

namespace torvel {

// The long-edge limit of a decoded photo.
inline constexpr std::uint32_t kDecodedLongEdge = 2560;

// What the callback reads of one media request.
struct MediaRequest {
  LibraryPaths paths;
  std::int64_t id = -1;
  std::optional<std::uint32_t> max;
  std::optional<std::string> range;
};

MediaRequest read_media_request(const LibraryPaths& paths, const SchemeRequest& request);

// The answer. Blocking: reads library.db, probes videos through ffmpeg, decodes and encodes
// photos; run it on the blocking pool. `ffmpeg` decides native playback and whether a proxy can
// exist; `video` (every member set) gives the decoder its HEIF frames. A file body is not read
// here: the answer carries a source the shell pulls from.
SchemeResponse serve_media_request(const MediaRequest& request, const FfmpegEnv& ffmpeg,
                                   const VideoServices& video);

}  // namespace torvel
