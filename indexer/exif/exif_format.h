// The TIFF layout facts that the EXIF reader and the exported photo's EXIF writer share: the field
// types with the size of one value of each, the Orientation tag and the tags of the directory
// pointers. Holds no code that reads or writes a block.
#pragma once

#include <cstdint>

namespace torvel {

// The field types of a directory entry (TIFF 6.0 and the EXIF IFD type).
inline constexpr std::uint16_t kTiffTypeByte = 1;
inline constexpr std::uint16_t kTiffTypeAscii = 2;
inline constexpr std::uint16_t kTiffTypeShort = 3;
inline constexpr std::uint16_t kTiffTypeLong = 4;
inline constexpr std::uint16_t kTiffTypeRational = 5;
inline constexpr std::uint16_t kTiffTypeSByte = 6;
inline constexpr std::uint16_t kTiffTypeUndefined = 7;
inline constexpr std::uint16_t kTiffTypeSShort = 8;
inline constexpr std::uint16_t kTiffTypeSLong = 9;
inline constexpr std::uint16_t kTiffTypeSRational = 10;
inline constexpr std::uint16_t kTiffTypeFloat = 11;
inline constexpr std::uint16_t kTiffTypeDouble = 12;
inline constexpr std::uint16_t kTiffTypeIfd = 13;

// The bytes of one value of `type`, or 0 for a type this program does not know (such an entry is
// skipped by the reader and refused by the writer).
constexpr unsigned tiff_type_size(std::uint16_t type) {
  switch (type) {
    case kTiffTypeByte:
    case kTiffTypeAscii:
    case kTiffTypeSByte:
    case kTiffTypeUndefined: return 1;
    case kTiffTypeShort:
    case kTiffTypeSShort: return 2;
    case kTiffTypeLong:
    case kTiffTypeSLong:
    case kTiffTypeFloat:
    case kTiffTypeIfd: return 4;
    case kTiffTypeRational:
    case kTiffTypeSRational:
    case kTiffTypeDouble: return 8;
    default: return 0;
  }
}

// The Orientation entry of IFD 0: how the stored pixels are turned for display.
inline constexpr std::uint16_t kOrientationTag = 0x0112;

// The entries of IFD 0 that point to the EXIF and GPS directories, and the entry of the EXIF
// directory that points to the Interoperability directory.
inline constexpr std::uint16_t kExifIfdPointerTag = 0x8769;
inline constexpr std::uint16_t kGpsIfdPointerTag = 0x8825;
inline constexpr std::uint16_t kInteropIfdPointerTag = 0xA005;

}  // namespace torvel
