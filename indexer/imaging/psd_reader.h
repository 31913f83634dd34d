// Photoshop documents, the one reader of their bytes: the fixed header (for the decoder and the
// header reader of the scan alike), the decode road of decode_image_bytes with its header checks,
// our own reader of the merged image (raw and PackBits channel data), and compositing of its RGBA
// over white. The reader refuses what it cannot read (ZIP-compressed data among it) by failing
// inside a guard, so no document can end the process. Its still-format entry (still_format.h) is
// read by name ("psd") or by the "8BPS" signature.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel {

// The fixed header of a document: its first 26 bytes, big-endian.
struct PsdHeader {
  std::uint16_t version = 0;  // 1, or 2 for the large document format
  std::uint16_t channels = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint16_t depth = 0;  // bits per channel
  std::uint16_t mode = 0;   // colour mode; 3 is RGB
};

// The header of `bytes`; nothing when they are shorter than 26 bytes or do not begin "8BPS". Pure.
std::optional<PsdHeader> read_psd_header(std::span<const std::uint8_t> bytes);

// What the reader yields: the document's size and its merged image as RGBA, 4 bytes a pixel (alpha
// 255 where the document has no alpha channel).
struct PsdComposite {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The reader alone: parses the whole document and extracts the merged image. Fails with its own text
// on malformed or truncated data; throws (caught by decode_psd's guard) on data it cannot read.
Result<PsdComposite> read_psd_composite(std::span<const std::uint8_t> bytes);

// The whole road: header checks ("thumb.psd_invalid_header", "thumb.psd_size_unsupported",
// "thumb.psd_rgb_unsupported"), the guarded reader (its own text, or "thumb.psd_safe_load_failed"
// when it ends abnormally), the size and length checks ("thumb.psd_dimensions_mismatch",
// "thumb.psd_invalid_merged_image"), then every pixel composited over white.
Result<Rgb8Image, ImageError> decode_psd(std::span<const std::uint8_t> bytes);

}  // namespace torvel
