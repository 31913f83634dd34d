// The face scheme and the crop it serves. Faces are not detected yet, so no face row exists and
// every face id is missing; the crop keeps the call the faces service will answer for real.
#pragma once

#include <cstdint>

#include "library/core/result.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"

namespace torvel {

// The JPEG crop of face `face_id`. Fails with the localised indexer.face_missing while the
// library holds no faces.
Result<Bytes> render_face_crop(const LibraryPaths& paths, std::int64_t face_id);

// 200 with the crop and "Cache-Control" "no-store", or a bare 404 when render_face_crop fails.
SchemeResponse serve_face_request(const LibraryPaths& paths, std::int64_t face_id);

}  // namespace torvel
