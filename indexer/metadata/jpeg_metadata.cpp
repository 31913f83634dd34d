// Pixel sizes, JPEG metadata with its EXIF thumbnail, and the per-item job of the prefetch stage.
#include "indexer/metadata/jpeg_metadata.h"

#include <chrono>
#include <limits>

#include "indexer/files/io_permit.h"
#include "indexer/metadata/capture_metadata.h"
#include "indexer/metadata/exif_reader.h"
#include "indexer/metadata/image_header.h"

namespace torvel {
namespace {

constexpr std::uint32_t kQuickThumbTarget = 256;

std::string lowercase_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// The size of the formats without a signature (TGA) or whose reader refused them (PSD), read by
// hand from the head.
std::optional<PixelSize> size_by_extension(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> head) {
  const std::string ext = lowercase_extension(path);
  std::optional<PixelSize> size;
  if (ext == "tga" && head.size() >= 18) {
    size = PixelSize{load_le16(head.data() + 12), load_le16(head.data() + 14)};
  } else if (ext == "psd" && head.size() >= 26 && head[0] == '8' && head[1] == 'B' &&
             head[2] == 'P' && head[3] == 'S' && load_be16(head.data() + 4) == 1) {
    size = PixelSize{load_be32(head.data() + 18), load_be32(head.data() + 14)};
  }
  if (size && (size->width == 0 || size->height == 0)) return std::nullopt;
  return size;
}

bool swaps_axes(std::uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

std::optional<std::vector<std::uint8_t>> embedded_thumbnail(const ExifData& exif,
                                                            std::span<const std::uint8_t> tiff) {
  const ExifValue* off_v = exif.find(TagGroup::Tiff, 0x0201, 1);
  const ExifValue* len_v = exif.find(TagGroup::Tiff, 0x0202, 1);
  if (!off_v || !len_v) return std::nullopt;
  auto off = first_unsigned(*off_v);
  auto len = first_unsigned(*len_v);
  if (!off || !len) return std::nullopt;
  const std::uint64_t end = std::uint64_t(*off) + *len;
  if (end > std::numeric_limits<std::uint32_t>::max() || end > tiff.size() || *len < 3)
    return std::nullopt;
  const std::uint8_t* p = tiff.data() + *off;
  if (p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF) return std::nullopt;
  return std::vector<std::uint8_t>(p, p + *len);
}

std::uint64_t elapsed_ns(const Clock& clock, Clock::Instant since) {
  const auto d = clock.now() - since;
  return d.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Valid UTF-8 kept, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      std::uint32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<PixelSize> image_dimensions(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> head) {
  if (auto size = image_size_from_bytes(head)) return size;
  {
    IoPermit permit = acquire_io_permit(path, IoClass::Background);
    if (auto src = FileSource::open(path))
      if (auto size = image_size_from_source(*src)) return size;
  }
  return size_by_extension(path, head);
}

Result<FileMetadata> read_jpeg_metadata(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> head) {
  FileMetadata record;
  if (auto tiff = find_jpeg_exif(head)) {
    if (auto exif = parse_tiff_block(*tiff)) {
      apply_exif_fields(*exif, record);
      record.embedded_thumbnail = embedded_thumbnail(*exif, *tiff);
    }
  }
  auto size = image_dimensions(path, head);
  if (!size) return Err("image size");
  record.width = swaps_axes(record.orientation) ? size->height : size->width;
  record.height = swaps_axes(record.orientation) ? size->width : size->height;
  return record;
}

std::string folder_display_text(const std::filesystem::path& folder_path) {
  std::string text = folder_path.string();
  // A trailing separator does not make the last component empty.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto name = std::filesystem::path(text).filename().string();
  if (name.empty() || name == "." || name == "..") return utf8_lossy(folder_path.string());
  return utf8_lossy(name);
}

JpegHeadOutcome jpeg_head_job(const std::filesystem::path& folder_path,
                              const std::string& file_name, const HeadRead& head,
                              const Clock& clock) {
  const std::filesystem::path path = folder_path / file_name;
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

  const auto thumb_start = clock.now();
  if (out.metadata && out.metadata->embedded_thumbnail) {
    if (auto image = decode_jpeg_scaled(*out.metadata->embedded_thumbnail, kQuickThumbTarget))
      if (auto thumb = finish_thumbnail(*image, out.metadata->orientation))
        out.quick_thumb = std::move(*thumb);
  }
  out.embedded_thumb_task_ns = elapsed_ns(clock, thumb_start);
  out.folder_text = folder_display_text(folder_path);
  return out;
}

}  // namespace torvel
