// The container parser: tells a file's container by its signature (container_kind.h) and answers
// the few requests the capture-metadata rules make of it. For photos (JPEG, TIFF and TIFF-based
// raws, PNG, WebP, HEIF, CR3, RAF) it hands back the EXIF with typed date-times (an offset tag of
// the same EXIF attached when present) and the GPS position as degrees, minutes and seconds; for
// videos (ISO base media with QuickTime and 3GP, Matroska and WebM, and AVI) it hands back the
// track information.
//
// Every read is bounded by the file's size and by fixed caps; a damaged structure gives the parser's
// error or fewer fields, never a read past what the file holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "indexer/exif/exif_reader.h"
#include "indexer/files/container_kind.h"
#include "library/core/result.h"

namespace torvel {

// A date-time as the container gives it. `wall_ms` is the recorded wall-clock time in milliseconds
// since 1970-01-01 counted as if it were UTC (fraction of the second included); `offset_s`, when
// present, is that wall clock's offset from UTC in seconds.
struct ContainerDateTime {
  std::int64_t wall_ms = 0;
  std::optional<std::int32_t> offset_s;
  friend bool operator==(const ContainerDateTime&, const ContainerDateTime&) = default;
};

// A GPS position as degrees, minutes and seconds with the hemisphere letters ('N'/'S', 'E'/'W').
struct GpsDms {
  URational lat[3];
  URational lon[3];
  char lat_ref = 'N';
  char lon_ref = 'E';
};

// The EXIF of a photo container, with the typed views the first capture pass asks for.
struct ContainerExif {
  ExifData exif;
};

// The date-time of DateTimeOriginal (0x9003) or DateTimeDigitized (0x9004) when the tag is a valid
// EXIF date-time, with its sub-second tag and its offset tag (0x9011 / 0x9012, "+HH:MM") attached
// when they are valid. Nothing when the tag is absent or does not hold a date-time.
std::optional<ContainerDateTime> container_datetime(const ContainerExif& exif, std::uint16_t tag);

// The GPS position of GPS tags 1-4 when all four are present with three rationals each and a
// reference letter; nothing otherwise.
std::optional<GpsDms> container_gps(const ContainerExif& exif);

// Opens a photo file and reads its EXIF. Errors: the open error, "unsupported container",
// "no EXIF", or the walker's error.
Result<ContainerExif> container_photo_exif(const std::filesystem::path& path);

// The track information of a video.
struct TrackInfo {
  std::optional<std::uint64_t> width;  // image width of the first video track
  std::optional<std::uint64_t> height;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> model;  // as stored (an empty text stays empty)
  std::optional<ContainerDateTime> creation_time;
  std::optional<GpsDms> location;
};

// Opens a video file and reads its track information. Errors: the open error, "unsupported
// container", "no track" or "damaged container: ..." texts.
Result<TrackInfo> container_track_info(const std::filesystem::path& path);

// The same on bytes in memory (the whole file), for the ISO base media, Matroska and AVI walkers
// only; used by tests and the fuzz targets.
Result<TrackInfo> track_info_from_bytes(std::span<const std::uint8_t> data);

}  // namespace torvel
