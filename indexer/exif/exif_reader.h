// The EXIF block reader: finds the TIFF-structured EXIF block of a JPEG (APP1 "Exif\0\0"), a TIFF
// or TIFF-based raw file, a PNG (eXIf chunk), a WebP (EXIF chunk), a RAF, HEIF or CR3 file, and
// walks its image file directories into a table of raw tag values by (group, IFD, tag). The capture
// metadata, the orientation of pictures and the camera information all read EXIF through it (the
// export copies a photo's EXIF with Exiv2).
//
// Groups: the main TIFF tags of an IFD, the EXIF sub-IFD (0x8769) and the GPS sub-IFD (0x8825). IFD 0
// is the main image with its two sub-IFDs, IFD 1 the thumbnail. Every offset is checked against the
// block before it is followed, each directory is visited once (a looping chain ends the walk), and a
// value that points outside the block is dropped, so a damaged block gives fewer tags, never a read
// outside the given bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "indexer/files/byte_source.h"
#include "library/core/result.h"

namespace torvel {

enum class TagGroup : std::uint8_t { Tiff = 0, Exif = 1, Gps = 2 };

struct URational {
  std::uint32_t num = 0;
  std::uint32_t den = 0;
  friend bool operator==(const URational&, const URational&) = default;
};
struct SRational {
  std::int32_t num = 0;
  std::int32_t den = 0;
  friend bool operator==(const SRational&, const SRational&) = default;
};

// The value of one tag, by its TIFF field type. BYTE, SBYTE and UNDEFINED come as bytes; ASCII as
// its NUL-separated strings (empty trailing strings of NUL padding dropped).
using ExifValue = std::variant<std::vector<std::uint8_t>,   // BYTE, SBYTE, UNDEFINED
                               std::vector<std::string>,    // ASCII
                               std::vector<std::uint16_t>,  // SHORT
                               std::vector<std::uint32_t>,  // LONG, IFD
                               std::vector<URational>,      // RATIONAL
                               std::vector<SRational>,      // SRATIONAL
                               std::vector<std::int16_t>,   // SSHORT
                               std::vector<std::int32_t>,   // SLONG
                               std::vector<double>>;        // FLOAT, DOUBLE

// The first value of a BYTE, SHORT or LONG tag, or nothing for any other type or an empty value.
std::optional<std::uint32_t> first_unsigned(const ExifValue& value);

// The value's printable form: ASCII strings each in double quotes (a quote or backslash escaped with
// a backslash, bytes outside 0x20-0x7E as \x and two lower-case hex digits), numbers in decimal,
// rationals as num/den, several values separated by ", ".
std::string printable_form(const ExifValue& value);

// Parses "YYYY:MM:DD HH:MM:SS" (at least 19 characters, later characters ignored) into the local
// wall-clock instant in milliseconds since 1970-01-01, proleptic Gregorian, no time zone. Nothing for
// a malformed text or an invalid date or time of day.
std::optional<std::int64_t> parse_exif_datetime(std::string_view text);

// One walked EXIF block. Holds copies of the values, so it outlives the bytes or file it came from.
class ExifData {
 public:
  // The value of `tag` in `group` of IFD `ifd` (0 main image, 1 thumbnail), or nothing.
  const ExifValue* find(TagGroup group, std::uint16_t tag, int ifd = 0) const;
  bool big_endian() const { return big_endian_; }
  bool empty() const { return entries_.empty(); }

  // One tag as walked.
  struct Entry {
    TagGroup group;
    std::uint8_t ifd;
    std::uint16_t tag;
    ExifValue value;
  };

 private:
  friend class ExifWalker;
  bool big_endian_ = false;
  std::vector<Entry> entries_;
};

// The Orientation (kOrientationTag) of IFD 0, the one reading of it that the catalogued size, the
// thumbnails, the edits and the viewer share: the first value of a BYTE, SHORT or LONG entry as
// the number it states, a LONG above 65535 given as 65535; 1 when the tag is absent, empty or of
// another type. 1 to 8 name a transform; every other value, 0 and 9 included, means the picture is
// shown as stored.
std::uint16_t exif_orientation(const ExifData& exif);

// Walks a TIFF block ("II*\0" or "MM\0*" header; offsets count from its first byte). Fails with
// "not a TIFF block" for a bad header and "no EXIF directory" when IFD 0 cannot be read.
Result<ExifData> parse_tiff_block(std::span<const std::uint8_t> tiff);

// The TIFF block inside a JPEG's APP1 "Exif\0\0" segment, scanning the markers of `jpeg` up to the
// start of scan; nothing when there is none or it runs past the end of `jpeg`.
std::optional<std::span<const std::uint8_t>> find_jpeg_exif(std::span<const std::uint8_t> jpeg);

// Reads the EXIF of a JPEG, TIFF, PNG, WebP, RAF, HEIF or CR3 held by `src`, the container told by
// its signature. Errors: "no EXIF", "unsupported container".
Result<ExifData> read_exif_from_source(const ByteSource& src);

// Reads the EXIF of a JPEG, TIFF, PNG, WebP, HEIF or CR3 held in memory.
Result<ExifData> read_exif_from_bytes(std::span<const std::uint8_t> data);

// Reads the EXIF of a file of the same kinds through a small read buffer (at most the EXIF block
// and the container structure in front of it are read). Errors: the open error's text, "no EXIF",
// or the walker's error.
Result<ExifData> read_exif_from_file(const std::filesystem::path& path);

}  // namespace torvel
