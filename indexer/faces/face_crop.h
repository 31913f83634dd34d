// Square face crops for the people panel, cut once per face and file version from an upright
// preview of at most 1024 pixels and cached in thumbs.db's face_thumb by a source key that names
// the file version and the face box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "indexer/faces/face_runtime.h"
#include "indexer/thumbnails/video_services.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

// The preview of a photo for the face code: render_preview_jpeg with `video`, which must outlive
// the renderer.
FacePreviewRenderer face_preview_renderer(const VideoServices& video);

// a clamped into 1..b (b at least 1): 1 when a is 0.
std::uint32_t bounded_crop_extent(std::uint32_t a, std::uint32_t b);

// "crop1|FOLDER|FILE|SIZE|NS|X|Y|W|H", the box values as the eight hex digits of their bits.
std::string face_crop_source_key(const std::string& folder, const std::string& file, std::int64_t size,
                                 std::int64_t mtime_ns, const float box[4]);

struct CropSquare {
  std::uint32_t left = 0, top = 0, side = 0;
  friend bool operator==(const CropSquare&, const CropSquare&) = default;
};
// The square around a box (fractions) in a preview of width x height: side 1.35 x the box's longer
// extent, within 1..min(width, height); centred on the box where the picture allows.
CropSquare face_crop_square(const float box[4], std::uint32_t width, std::uint32_t height);

// The JPEG (at most 256 x 256, quality 80) of face `face_id`: the cached one when its key matches,
// else a new one, stored before it is returned. Errors: the localised "indexer.face_missing" when
// the face is unknown, its photo's scan is not current or its folder not managed; database,
// preview, decoder and encoder errors as their texts.
Result<std::vector<std::uint8_t>> render_face_crop(const LibraryPaths& paths, std::int64_t face_id,
                                                   const FacePreviewRenderer& preview);

}  // namespace torvel
