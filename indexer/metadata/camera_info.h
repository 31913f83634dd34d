// The shooting-information rows of the photo on screen: camera, lens, focal length, aperture,
// shutter speed, sensitivity, exposure compensation and flash, read from the file's EXIF at the
// moment of the request and labelled in the requested language. Nothing of them is stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indexer/exif/exif_reader.h"

namespace torvel {

// (label, value), both ready to show.
using CameraInfoRow = std::pair<std::string, std::string>;

// One wanted field: the label's message key, the tag and its group (IFD 0).
struct CameraInfoField {
  std::string_view label_key;
  std::uint16_t tag;
  TagGroup group;
};

// The nine fields from make to exposure compensation, in display order.
extern const CameraInfoField kCameraInfoFields[9];

// The row of one field, or nothing when the tag is absent or its value text is empty after spaces
// and double quotes are trimmed at both ends.
std::optional<CameraInfoRow> camera_info_row(const ExifData& exif, std::string_view locale,
                                             const CameraInfoField& field);

// The rows of the file at `path` in `locale` ("ja" or "en"): the nine field rows that exist, then
// the flash row. The EXIF is read under the disk's interactive read permit, which is released before
// formatting. Never fails: a missing file, a file without EXIF or a damaged block give fewer rows or
// none.
std::vector<CameraInfoRow> camera_info_rows(const std::filesystem::path& path, std::string_view locale);

// The same on EXIF already read.
std::vector<CameraInfoRow> camera_info_rows_from_exif(const ExifData& exif, std::string_view locale);

}  // namespace torvel
