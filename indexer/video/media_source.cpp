// The serving decision per file.
#include "indexer/video/media_source.h"

#include "library/formats/media_format.h"

namespace torvel {

// Chooses how a file is served by testing its format row in a fixed order: no row, video, MIME
// type, decoder. The first match decides, so a photo with both a MIME type and a decoder goes out
// as it is.
MediaSource media_source_for_path(const std::filesystem::path& path, const FfmpegEnv& env,
                                  NativeVideoCache& cache) {
  const MediaFormat* format = media_format_for_path(path);
  if (format == nullptr) return {MediaSourceKind::Unsupported, {}};
  if (format->kind == MediaKind::Video) {
    if (probe_native_video(path, env, cache)) return {MediaSourceKind::Direct, std::string(format->mime)};
    // A native check that merely failed also ends here.
    return {env.ffmpeg ? MediaSourceKind::Proxy : MediaSourceKind::Unsupported, {}};
  }
  if (!format->mime.empty()) return {MediaSourceKind::Direct, std::string(format->mime)};
  if (format->decoder != Decoder::None) return {MediaSourceKind::Decode, {}};
  return {MediaSourceKind::Unsupported, {}};
}

}  // namespace torvel
