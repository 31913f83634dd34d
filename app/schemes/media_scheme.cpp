// The media scheme's choice of answer (media_scheme.h). The source is chosen from the path before
// the file is touched; a photo asked with `max` is read whole (it must be decoded anyway) and
// only re-encoded when that saves at least half its long edge, and every other failure of that
// road leaves the file's own bytes as the answer.
#include "app/schemes/media_scheme.h"

#include <utility>

#include "app/schemes/file_body.h"
#include "app/schemes/scheme_address.h"
#include "app/schemes/scheme_answers.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/thumbnails/thumbnail_render.h"
#include "indexer/video/media_source.h"
#include "indexer/video/video_proxy.h"
#include "library/catalog/media_details.h"

namespace torvel {
namespace {

constexpr const char* kAllowAnyOrigin = "*";
constexpr const char* kMediaCacheControl = "max-age=60";

SchemeResponse jpeg_answer(Bytes jpeg) {
  return SchemeResponse{200,
                        {{"Access-Control-Allow-Origin", kAllowAnyOrigin},
                         {"Cache-Control", kMediaCacheControl},
                         {"Content-Type", "image/jpeg"}},
                        std::move(jpeg),
                        nullptr};
}

// The file, whole (200) or by range (206), or `failure` when it cannot be opened.
SchemeResponse file_answer(const std::filesystem::path& path, const std::optional<std::string>& range,
                           const std::string& mime, int failure) {
  auto opened = open_file_range(path, range ? std::optional<std::string_view>(*range) : std::nullopt);
  if (!opened) return bare_status(failure);
  if (opened->range.kind == ByteRange::Kind::Unsatisfiable) {
    return SchemeResponse{416, {{"Content-Range", unsatisfied_range_text(opened->total)}}, {}, nullptr};
  }
  SchemeResponse out{200,
                     {{"Access-Control-Allow-Origin", kAllowAnyOrigin},
                      {"Cache-Control", kMediaCacheControl},
                      {"Content-Type", mime},
                      {"Accept-Ranges", "bytes"}},
                     {},
                     std::move(opened->body)};
  if (opened->range.kind == ByteRange::Kind::Partial) {
    out.status = 206;
    out.headers.emplace_back("Content-Range", content_range_text(opened->range, opened->total));
  }
  return out;
}

// The photo re-encoded for `max`, or nothing when it is small enough or any step fails.
std::optional<Bytes> downscaled_photo(const std::filesystem::path& path, std::uint32_t max) {
  auto bytes = read_whole_file(path, IoClass::Interactive);
  if (!bytes) return std::nullopt;
  auto smaller = downscale_jpeg_for_display(*bytes, max);
  if (!smaller || !*smaller) return std::nullopt;
  return std::move(**smaller);
}

}  // namespace

MediaRequest read_media_request(const LibraryPaths& paths, const SchemeRequest& request) {
  return MediaRequest{paths, scheme_id(request.path), read_max_query(request.query),
                      read_range_header(request.headers)};
}

SchemeResponse serve_media_request(const MediaRequest& request, const FfmpegEnv& ffmpeg,
                                   const VideoServices& video) {
  auto path = media_path(request.paths, request.id);
  if (!path || !*path) return bare_status(404);
  const MediaSource source = media_source_for_path(**path, ffmpeg);
  switch (source.kind) {
    case MediaSourceKind::Direct:
      if (request.max && source.mime == "image/jpeg") {
        if (auto smaller = downscaled_photo(**path, *request.max)) return jpeg_answer(std::move(*smaller));
      }
      return file_answer(**path, request.range, source.mime, 404);
    case MediaSourceKind::Decode: {
      auto decoded = render_preview_jpeg(**path, kDecodedLongEdge, video);
      if (!decoded) return bare_status(415);
      return jpeg_answer(std::move(*decoded));
    }
    case MediaSourceKind::Proxy:
      return file_answer(video_proxy_path(request.paths, **path), request.range, "video/mp4", 409);
    case MediaSourceKind::Unsupported: break;
  }
  return bare_status(415);
}

}  // namespace torvel
