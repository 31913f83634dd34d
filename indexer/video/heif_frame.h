// HEIF and HEIC stills on the frame road: extract_video_frame hands them out as PNG, decoded by the
// one HEIF decoder (indexer/imaging/heif_decode.h).
#pragma once

#include <cstdint>
#include <vector>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel {

// The picture as PNG bytes (libpng) for a caller that decodes them at once: the rows are stored
// unfiltered and uncompressed. Fails on an empty or short image.
Result<std::vector<std::uint8_t>> encode_png(const Rgb8Image& image);

}  // namespace torvel
