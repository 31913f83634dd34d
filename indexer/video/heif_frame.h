// HEIF and HEIC stills through libheif: the road that extract_video_frame takes for them. The
// container's own transformations (rotation, mirroring) are applied, as a viewer shows the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel {

enum class HeifPicture {
  Primary,    // the main (possibly tiled) image
  Thumbnail,  // its first embedded thumbnail; the main image when it has none
};

// Decodes the picture and fits it into size x size (never enlarging). libheif's error message
// when the file cannot be read or decoded.
Result<Rgb8Image> decode_heif(const std::filesystem::path& path, HeifPicture picture, std::uint32_t size);

// The picture as PNG bytes (libpng) for a caller that decodes them at once: the rows are stored
// unfiltered and uncompressed. Fails on an empty or short image.
Result<std::vector<std::uint8_t>> encode_png(const Rgb8Image& image);

}  // namespace torvel
