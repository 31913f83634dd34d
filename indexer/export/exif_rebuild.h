// The EXIF block of exported photos: the fields of the source's primary image carried over into a
// new APP1 segment of the freshly encoded JPEG, without the orientation (the pixels are upright),
// the size fields (replaced by the encoded size), the maker's private block, the thumbnail
// image, the fields of the IFD type (their values are offsets into the source's block) and the
// fields of a type the writer does not know. The source's EXIF is read with Exiv2, which finds it
// in JPEG, TIFF-based raw, PNG, WebP and HEIF files alike; the TIFF block is laid out here, so that
// every kept field goes out with its own type, count and value bytes in the source's byte order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace torvel {

// The largest payload ("Exif", two zero bytes and the TIFF block) an APP1 segment can carry.
inline constexpr std::size_t kMaxExifPayload = 65533;

// One field of a TIFF directory: its value bytes already in the block's byte order.
struct TiffField {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;
};

// The fields to write, per directory. The writer adds the Exif, GPS and Interoperability pointers
// itself and writes no thumbnail directory.
struct ExifFields {
  bool big_endian = false;
  std::vector<TiffField> ifd0, exif, gps, interop;
};

// The fields of `source` that an exported copy keeps, with PixelXDimension and PixelYDimension
// set to width and height; none when the file cannot be opened, is of no format the reader knows,
// has no EXIF or a broken one. Any thread.
std::optional<ExifFields> exported_exif_fields(const std::filesystem::path& source, std::uint32_t width,
                                               std::uint32_t height);

// The TIFF block of `fields`: header with IFD0 at 8, directories in ascending tag order, values
// word-aligned. None when a field has a type the writer does not know or its value bytes do not
// match its count. Pure.
std::optional<std::vector<std::uint8_t>> write_tiff_block(ExifFields fields);

// `jpeg` with the rebuilt EXIF of `source` in an APP1 segment right after its start-of-image
// marker; `jpeg` unchanged whenever no block can be built or it would not fit (see the file
// comment). Never fails.
std::vector<std::uint8_t> rebuild_exif_app1(std::vector<std::uint8_t> jpeg, const std::filesystem::path& source,
                                            std::uint32_t width, std::uint32_t height);

}  // namespace torvel
