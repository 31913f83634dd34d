// Pixel sizes, JPEG metadata with its EXIF thumbnail, and the per-item job of the prefetch stage.
#include "indexer/metadata/jpeg_metadata.h"

#include <chrono>
#include <limits>

#include "indexer/exif/exif_reader.h"
#include "indexer/imaging/still_format.h"
#include "indexer/io_budget/io_permit.h"
#include "indexer/metadata/capture_metadata.h"
#include "indexer/metadata/image_header.h"
#include "library/core/path_text.h"

namespace torvel {
namespace {

// The edge asked of decode_jpeg_scaled: the decode aims for a longer side of at least this, so
// that finish_thumbnail only has to shrink, never enlarge, to reach its own 256 limit.
constexpr std::uint32_t kQuickThumbTarget = 256;

// The size of a format read by its name (TGA has no signature to be told by), from the head by its
// entry's header rule.
std::optional<PixelSize> size_by_extension(const std::filesystem::path& path, std::span<const std::uint8_t> head) {
  // Only a format marked by_name passes. One told by its signature has already been tried on the
  // same bytes by image_dimensions, so a matching extension alone gives nothing here.
  const StillFormat* format = still_format_for_path(path);
  if (format == nullptr || !format->by_name || format->stored_size == nullptr) return std::nullopt;
  const MemorySource src(head);
  bool short_header = false;
  return format->stored_size(src, head, short_header);
}

// Orientations 5 to 8 include a quarter turn, so the width shown is the stored height.
bool swaps_axes(std::uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

std::optional<std::vector<std::uint8_t>> embedded_thumbnail(const ExifData& exif,
                                                            std::span<const std::uint8_t> tiff) {
  // 0x0201 holds the thumbnail's offset, counted from the start of the TIFF block, and 0x0202 its
  // length in bytes. Both must be present and readable as unsigned numbers.
  const ExifValue* off_v = exif.find(TagGroup::Tiff, 0x0201, 1);
  const ExifValue* len_v = exif.find(TagGroup::Tiff, 0x0202, 1);
  if (!off_v || !len_v) return std::nullopt;
  auto off = first_unsigned(*off_v);
  auto len = first_unsigned(*len_v);
  if (!off || !len) return std::nullopt;
  // Added in 64 bits: offset 0xFFFFFFF0 with length 0x20 gives 0x100000010 and is refused, where a
  // 32-bit sum would wrap to 0x10 and pass. The minimum length of 3 covers the signature bytes
  // read below.
  const std::uint64_t end = std::uint64_t(*off) + *len;
  if (end > std::numeric_limits<std::uint32_t>::max() || end > tiff.size() || *len < 3) return std::nullopt;
  const std::uint8_t* p = tiff.data() + *off;
  if (p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF) return std::nullopt;
  return std::vector<std::uint8_t>(p, p + *len);
}

// A clock that stepped back gives 0; cast to unsigned, a negative span would become a huge time.
std::uint64_t elapsed_ns(const Clock& clock, Clock::Instant since) {
  const auto d = clock.now() - since;
  return d.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

}  // namespace

std::optional<PixelSize> image_dimensions(const std::filesystem::path& path, std::span<const std::uint8_t> head) {
  if (auto size = image_size_from_bytes(head)) return size;
  {
    // The permit lives only as long as this block, which holds the disk access; the fallback after
    // it works on the head alone.
    IoPermit permit = acquire_io_permit(path, IoClass::Background);
    if (auto src = FileSource::open(path))
      if (auto size = image_size_from_source(*src)) return size;
  }
  return size_by_extension(path, head);
}

Result<FileMetadata> read_jpeg_metadata(const std::filesystem::path& path, std::span<const std::uint8_t> head) {
  FileMetadata record;
  // A head without EXIF, or with a block that does not parse, still goes on to the size with the
  // record's default fields.
  if (auto tiff = find_jpeg_exif(head)) {
    if (auto exif = parse_tiff_block(*tiff)) {
      apply_exif_fields(*exif, record);
      record.embedded_thumbnail = embedded_thumbnail(*exif, *tiff);
    }
  }
  auto size = image_dimensions(path, head);
  if (!size) return Err("image size");
  // Needs the orientation that apply_exif_fields set above. Stored 4000 x 3000 with orientation 6
  // is recorded as 3000 x 4000.
  record.width = swaps_axes(record.orientation) ? size->height : size->width;
  record.height = swaps_axes(record.orientation) ? size->width : size->height;
  return record;
}

JpegHeadOutcome jpeg_head_job(const std::filesystem::path& folder_path, const std::string& file_name,
                              const HeadRead& head, const Clock& clock) {
  const std::filesystem::path path = folder_path / file_name;
  // The outcome starts as a failure, and this text stays when the head is shorter than three bytes
  // or does not begin with FF D8 FF.
  JpegHeadOutcome out{Err(std::string("not a JPEG header")), std::nullopt, {}, 0, 0, 0};
  const auto start = clock.now();
  if (const auto* error = std::get_if<std::string>(&head)) {
    out.metadata = Err(*error);
  } else {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(head);
    out.metadata_bytes_read = bytes.size();
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
      out.metadata = read_jpeg_metadata(path, bytes);
  }
  out.photo_metadata_parse_task_ns = elapsed_ns(clock, start);

  // A second start time keeps parsing out of the thumbnail figure. A failed decode or finish only
  // leaves quick_thumb empty; the metadata stays valid.
  const auto thumb_start = clock.now();
  if (out.metadata && out.metadata->embedded_thumbnail) {
    if (auto image = decode_jpeg_scaled(*out.metadata->embedded_thumbnail, kQuickThumbTarget))
      if (auto thumb = finish_thumbnail(*image, out.metadata->orientation)) out.quick_thumb = std::move(*thumb);
  }
  out.embedded_thumb_task_ns = elapsed_ns(clock, thumb_start);
  out.folder_text = folder_display_name(folder_path);
  return out;
}

}  // namespace torvel
