// The face scheme: the square crop of one face (indexer/faces/face_crop.h), made from a preview of
// its photo with the application's video services.
#pragma once

#include <cstdint>

#include "indexer/thumbnails/video_services.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"

namespace torvel {

// 200 with the crop's JPEG and "Cache-Control" "no-store", or a bare 404 when the crop cannot be
// made (an unknown face, a photo changed since its scan, any other failure).
SchemeResponse serve_face_request(const LibraryPaths& paths, std::int64_t face_id, const VideoServices& video);

}  // namespace torvel
