// How the media scheme would serve a file, told from its extension and, for videos, from the
// native playback check: as it is (with its MIME type), decoded to a JPEG first, through a
// playback proxy, or not at all. prepare_video answers from this, and the media scheme serves by it.
#pragma once

#include <filesystem>
#include <string>

#include "indexer/video/native_video.h"

namespace torvel {

enum class MediaSourceKind { Direct, Decode, Proxy, Unsupported };

struct MediaSource {
  MediaSourceKind kind = MediaSourceKind::Unsupported;
  std::string mime;  // Direct only
  friend bool operator==(const MediaSource&, const MediaSource&) = default;
};

// By the file's row in the table of media formats: a video Direct with the row's MIME type
// ("video/mp4") when probe_native_video says so, else Proxy when ffmpeg was found and Unsupported
// when not; a photo with a MIME type (jpg/jpeg/jpe, webp, png, gif, bmp) Direct with it; a photo
// that a decoder reads (tga, psd, camera raw, heic/heif) Decode; anything else Unsupported. The
// extension is the ASCII-lower-cased text after the last "." of the file name (none for a leading
// "." only, for "..", or when not UTF-8). Blocks while the native check runs ffmpeg.
MediaSource media_source_for_path(const std::filesystem::path& path, const FfmpegEnv& env = default_ffmpeg_env(),
                                  NativeVideoCache& cache = native_video_cache());

}  // namespace torvel
