// The face crop while no faces exist (face_crop.h).
#include "app/schemes/face_crop.h"

#include "app/schemes/scheme_answers.h"
#include "library/i18n/i18n.h"

namespace torvel {

// Ignores both arguments and fails on every call, with the text in the current locale.
Result<Bytes> render_face_crop(const LibraryPaths&, std::int64_t) {
  return Err(translate_message(current_locale(), "indexer.face_missing"));
}

SchemeResponse serve_face_request(const LibraryPaths& paths, std::int64_t face_id) {
  auto crop = render_face_crop(paths, face_id);
  // The localised message is dropped here; the caller learns only the status.
  if (!crop) return bare_status(404);
  return jpeg_picture(std::move(*crop), "no-store");
}

}  // namespace torvel
