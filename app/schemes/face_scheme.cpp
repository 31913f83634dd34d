/*
 * Turns a face id into an HTTP-style answer by rendering the crop on every request and reducing
 * any failure to a status.
 */
#include "app/schemes/face_scheme.h"

#include "app/schemes/scheme_answers.h"
#include "indexer/faces/face_crop.h"

namespace torvel {

SchemeResponse serve_face_request(const LibraryPaths& paths, std::int64_t face_id, const VideoServices& video) {
  auto crop = render_face_crop(paths, face_id, face_preview_renderer(video));
  if (!crop) return bare_status(404);
  return jpeg_picture(std::move(*crop), "no-store");
}

}  // namespace torvel
