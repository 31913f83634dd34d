// The image-header reader: the stored pixel size of a still image from its leading bytes, for JPEG,
// PNG, GIF, BMP, WebP, TIFF, PSD and the HEIF family, recognised by signature (for HEIF the size
// as shown, after its own crop and rotation, which stand in for an EXIF orientation there). Reads
// only as much of the header as the format needs, and never outside the given bytes or file.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "indexer/files/byte_source.h"
#include "indexer/metadata/jpeg_metadata.h"

namespace torvel {

// The size from bytes in memory; nothing when the format is not recognised or the header is cut off.
std::optional<PixelSize> image_size_from_bytes(std::span<const std::uint8_t> data);

// The size from any source (a file read through the 8 KiB buffer): the first 12 bytes tell the
// format, then as much of the header as it needs.
std::optional<PixelSize> image_size_from_source(const ByteSource& src);

// The size from a source that holds a whole file, and whether the file is cut short: its format
// was recognised, but the header the size lies in runs past the file's end (`cut` is false when a
// size was found).
struct ImageSizeRead {
  std::optional<PixelSize> size;
  bool cut = false;
};
ImageSizeRead read_image_size(const ByteSource& src);

}  // namespace torvel
