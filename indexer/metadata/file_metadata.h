// What the scan learns from one file's content: capture time, position, camera, pixel size as
// displayed, orientation, running time and the small JPEG a camera stored inside the EXIF. The
// capture-metadata readers fill it; the media-row writer stores its fields as the columns of the
// same names and the quick thumbnail is made from `embedded_thumbnail`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvel {

struct GpsPosition {
  double lat = 0;  // decimal degrees, southern latitudes negative
  double lon = 0;  // decimal degrees, western longitudes negative
  friend bool operator==(const GpsPosition&, const GpsPosition&) = default;
};

struct FileMetadata {
  // Milliseconds since 1970-01-01 00:00 counted on the wall clock the camera recorded (no UTC
  // conversion). Absent before 1904-01-03 and outside the years 0001-9999.
  std::optional<std::int64_t> taken_at;
  std::optional<GpsPosition> gps;
  std::optional<std::uint64_t> duration_ms;                     // videos only
  std::optional<std::string> camera;                            // the model
  std::optional<std::vector<std::uint8_t>> embedded_thumbnail;  // JPEG path only
  // Offset of the capture time from UTC in minutes, when the container gave one; never on the JPEG
  // path.
  std::optional<std::int32_t> tz_offset_min;
  std::uint32_t width = 0;        // as displayed: exchanged with height for orientations 5 to 8
  std::uint32_t height = 0;       // both 0 when the size could not be read
  std::uint16_t orientation = 1;  // exif_orientation of its EXIF; 1 when absent; always 1 for videos

  friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

}  // namespace torvel
