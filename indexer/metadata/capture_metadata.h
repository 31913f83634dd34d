// Capture metadata: the FileMetadata of one photo or video, read from its content with the field
// rules of the catalogue (capture time on the recorded wall clock, offset only where the container
// gives one, GPS in signed decimal degrees, the camera model, size as displayed, running time).
//
// All functions are re-entrant and run on many scan workers at once. Each pass over a file takes
// the disk's read permit as a background request for that pass only; a video read holds it for the
// whole parse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <span>

#include "indexer/exif/exif_reader.h"
#include "indexer/metadata/container_parser.h"
#include "indexer/metadata/file_metadata.h"
#include "library/core/result.h"

namespace torvel {

// Videos go to parse_media_metadata; photos have their head read (at most 128 KiB, under the
// permit) and go to read_photo_metadata. Errors: the head read's error, the video parser's error,
// "image size" for a JPEG whose size cannot be read.
Result<FileMetadata> read_file_metadata(const std::filesystem::path& path, bool is_video);

// read_file_metadata with the stage timings (monotonic clock).
struct TimedFileMetadata {
  FileMetadata metadata;
  std::uint64_t open_read_task_ns = 0;
  std::uint64_t photo_metadata_parse_task_ns = 0;
  std::uint64_t video_metadata_read_parse_task_ns = 0;
  std::uint64_t metadata_bytes_read = 0;
};
Result<TimedFileMetadata> read_file_metadata_timed(const std::filesystem::path& path, bool is_video);

// The FileMetadata of a video: size, duration, model, creation time and location of its track.
// Fails with the container parser's error (unreadable, unrecognised, no track, damaged).
Result<FileMetadata> parse_media_metadata(const std::filesystem::path& path);

// The FileMetadata of a photo from its path and head bytes: JPEG heads go to read_jpeg_metadata;
// other photos take the container parser's EXIF, then (when no capture time was found) the EXIF
// block reader's, then image_dimensions. Only the JPEG path can fail.
Result<FileMetadata> read_photo_metadata(const std::filesystem::path& path, std::span<const std::uint8_t> head);

// Why a file that gave no metadata, or a photo that gave no size, shows nothing, in the catalogue's
// words: the file is empty, or a photo's header runs past the end of its file (cut short).
// Nothing when neither is the case, including when the file cannot be opened (the read's own error
// says why then). Opens the file under the disk's background read permit.
std::optional<std::string> unreadable_file_reason(const std::filesystem::path& path, bool is_video);

// Sets `taken_at` and `tz_offset_min` of `record` from a container date-time: the offset (seconds
// / 60, truncated) when the date-time carries one; both absent when the local date is 1904-01-02 or
// earlier, or outside the years 0001-9999.
void capture_time_from_exif(const ContainerDateTime& when, FileMetadata& record);

// Sets orientation, capture time (never an offset), GPS and camera of `record` from the EXIF block
// reader's view of a file, replacing what was there (GPS and camera cleared when absent).
void apply_exif_fields(const ExifData& exif, FileMetadata& record);

// Signed decimal degrees of a GPS position, when all six denominators are non-zero.
std::optional<GpsPosition> gps_from_dms(const GpsDms& dms);

}  // namespace torvel
