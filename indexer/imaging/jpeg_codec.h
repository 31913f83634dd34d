// JPEG through libjpeg-turbo's TurboJPEG interface: decoding at a reduced DCT scale, encoding with
// 4:2:0 chroma subsampling, and the display downscale of oversized JPEGs. Every call creates and
// frees its own TurboJPEG instance, so all of them are safe on any thread at the same time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel {

// One DCT scaling factor num/denom.
struct JpegScale {
  int num = 1;
  int denom = 1;
  friend bool operator==(const JpegScale&, const JpegScale&) = default;
};

// The factor decode_jpeg_scaled uses for a picture whose long edge is `long_edge`: of the library's
// factors, stably sorted by the scaled long edge ceil(L * num / denom) ascending, the first whose
// scaled long edge is at least `target`; 1/1 when none is. Pure.
JpegScale choose_jpeg_scale(std::uint32_t long_edge, std::uint32_t target);

// Decodes `jpeg` as packed RGB at choose_jpeg_scale(max(W, H), target): the result is
// ceil(W * num / denom) x ceil(H * num / denom). A target no factor reaches (4294967295) asks for the
// full picture. Header and decoder errors come back with the library's own text.
Result<Rgb8Image, ImageError> decode_jpeg_scaled(std::span<const std::uint8_t> jpeg, std::uint32_t target);

// Encodes `image` as JPEG of `quality` (1 to 100) with 4:2:0 subsampling. A quality outside 1..100,
// a pixel buffer shorter than width * height * 3 or an empty image fail; library errors come back with
// the library's text.
Result<std::vector<std::uint8_t>, ImageError> encode_jpeg(const Rgb8Image& image, int quality);

// For the media URL scheme: nullopt when the JPEG's long edge is below 2 * `max` (serve the bytes as
// they are); otherwise the picture decoded at the smallest DCT size reaching `max`, turned by its
// EXIF orientation and encoded at quality 90 (no further resize). A header error fails.
Result<std::optional<std::vector<std::uint8_t>>, ImageError> downscale_jpeg_for_display(
    std::span<const std::uint8_t> jpeg, std::uint32_t max);

// True when `bytes` begin with the JPEG signature FF D8 FF.
bool has_jpeg_signature(std::span<const std::uint8_t> bytes);

}  // namespace torvel
