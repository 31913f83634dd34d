// Turning the head of a photo into what the grid needs at once: the stored pixel size
// (image_dimensions), the metadata of a JPEG together with its EXIF thumbnail (read_jpeg_metadata),
// and the prefetch stage's per-item job that makes a quick thumbnail from that thumbnail
// (jpeg_head_job). A JPEG whose size is in its first 128 KiB is handled from the head alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "indexer/imaging/image_types.h"
#include "indexer/metadata/file_metadata.h"
#include "indexer/metadata/quick_thumbnail.h"
#include "library/core/clock.h"
#include "library/core/result.h"

namespace torvel {

// The pixel size as stored (before EXIF orientation; a HEIF's as shown, see image_header.h): from
// the head bytes, else from the file (under the disk's background read permit, 8 KiB buffer), else
// by the header rule of a format read by its name (tga, psd). Nothing when none of them tells.
std::optional<PixelSize> image_dimensions(const std::filesystem::path& path, std::span<const std::uint8_t> head);

// The FileMetadata of a JPEG from its head: EXIF fields, the IFD 1 thumbnail when its range is
// sound, and the size (exchanged for orientations 5 to 8). Fails with "image size" when no size
// can be read; everything else that goes wrong only leaves fields absent.
Result<FileMetadata> read_jpeg_metadata(const std::filesystem::path& path, std::span<const std::uint8_t> head);

// The head of a prefetched file: its bytes (at most 128 KiB) or the display text of the read error.
using HeadRead = std::variant<std::vector<std::uint8_t>, std::string>;

// What jpeg_head_job learns of one prefetched item. The prefetch stage copies the job's own fields
// (file entry, folder id, is_new, the content_unchanged hint) and the head read's `read_ns` into the
// scan's MetadataResult next to these.
struct JpegHeadOutcome {
  Result<FileMetadata> metadata;  // or "not a JPEG header", "image size", the read error's text
  std::optional<ThumbnailImage> quick_thumb;
  std::string folder_text;  // the folder's own name, or the whole path for a root
  std::uint64_t photo_metadata_parse_task_ns = 0;
  std::uint64_t embedded_thumb_task_ns = 0;
  std::uint64_t metadata_bytes_read = 0;  // the head length; 0 when the read failed
};

// The job of one prefetched JPEG head: metadata from the head, then the quick thumbnail from the
// embedded thumbnail (decode_jpeg_scaled at 256, finish_thumbnail with the orientation). Never
// fails; shares no state, so many run at once. `clock` times the two steps.
JpegHeadOutcome jpeg_head_job(const std::filesystem::path& folder_path, const std::string& file_name,
                              const HeadRead& head, const Clock& clock = system_clock());

}  // namespace torvel
