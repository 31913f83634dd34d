// The JPEG of print renditions: baseline sequential JFIF 1.02 (aspect ratio 1:1, no thumbnail),
// Y, Cb and Cr all sampled 1x1, the standard's example quantisation tables scaled to quality 92
// the IJG way, the standard Huffman tables, no restart interval and no other application segment.
// Written through libjpeg's own interface, which (unlike TurboJPEG's) lets the caller set the JFIF
// version and the sampling of each component.
#pragma once

#include <cstdint>
#include <vector>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel {

inline constexpr int kPrintJpegQuality = 92;

// Encodes `image` (a buffer of at least width * height * 3 bytes, both sides at least 1). Fails
// with libjpeg's own message. Any thread; keeps no state.
Result<std::vector<std::uint8_t>> encode_print_jpeg(const Rgb8Image& image);

}  // namespace torvel
