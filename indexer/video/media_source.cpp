// The serving decision per file.
#include "indexer/video/media_source.h"

#include <array>
#include <string_view>

#include "indexer/files/media_kind.h"
#include "indexer/imaging/image_decode.h"

namespace torvel {

MediaSource media_source_for_path(const std::filesystem::path& path, const FfmpegEnv& env,
                                  NativeVideoCache& cache) {
  const std::string ext = lowercase_extension(path);
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return {MediaSourceKind::Direct, "image/jpeg"};
  if (ext == "webp" || ext == "png" || ext == "gif" || ext == "bmp") {
    return {MediaSourceKind::Direct, "image/" + ext};
  }
  if (ext == "tga" || ext == "psd") return {MediaSourceKind::Decode, {}};
  if (media_kind_for_path(path) == MediaKind::Video) {
    if (probe_native_video(path, env, cache)) return {MediaSourceKind::Direct, "video/mp4"};
    return {env.ffmpeg ? MediaSourceKind::Proxy : MediaSourceKind::Unsupported, {}};
  }
  constexpr std::array<std::string_view, 10> kDecoded = {"cr2", "cr3", "nef", "arw",  "dng",
                                                         "orf", "rw2", "raf", "heic", "heif"};
  for (std::string_view decoded : kDecoded) {
    if (ext == decoded) return {MediaSourceKind::Decode, {}};
  }
  return {MediaSourceKind::Unsupported, {}};
}

}  // namespace torvel
