// The IFD walk behind the EXIF block reader, over any ByteSource, and the container lookups that
// find a TIFF block inside JPEG, PNG, WebP and RAF data. Internal to the EXIF module.
#pragma once

#include <cstdint>
#include <optional>

#include "indexer/exif/exif_reader.h"
#include "indexer/files/byte_source.h"

namespace torvel {

class ExifWalker {
 public:
  // Walks the TIFF block at `block` of `src` into `out`. IFD 0 of the block is entered as `group`
  // (Tiff for an ordinary block; CR3 stores its EXIF and GPS directories as blocks of their own).
  // False when the header is bad or IFD 0 cannot be read.
  static bool walk(const ByteSource& src, ByteExtent block, TagGroup group, ExifData& out);
};

// The TIFF block of the first APP1 "Exif\0\0" segment of the JPEG at `start`, scanning markers up
// to the start of scan.
std::optional<ByteExtent> jpeg_exif_range(const ByteSource& src, std::uint64_t start = 0);
std::optional<ByteExtent> png_exif_range(const ByteSource& src);
std::optional<ByteExtent> webp_exif_range(const ByteSource& src);
std::optional<ByteExtent> raf_exif_range(const ByteSource& src);

}  // namespace torvel
