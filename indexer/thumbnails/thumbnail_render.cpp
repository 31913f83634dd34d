// The thumbnail road of one file. Still images are read once, under the disk's read permit, which
// is released before any decoding so that a rotating disk serves one reader at a time while the
// processors decode in parallel. Which road a still takes is asked of its format's entry
// (still_format.h): an embedded preview (camera raw through LibRaw), a decoder of its own reading
// the bytes (HEIF through libheif), or the decoders of decode_image_bytes; video frames come from
// the video services.
#include "indexer/thumbnails/thumbnail_render.h"

#include <array>
#include <string>

#include "indexer/files/bounded_read.h"
#include "indexer/io_budget/io_permit.h"
#include "indexer/files/media_kind.h"
#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/heif_decode.h"
#include "indexer/imaging/image_decode.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/resize.h"
#include "indexer/imaging/still_format.h"
#include "indexer/imaging/thumbnail_image.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

constexpr std::uint32_t kShellMaxSize = 4096;

ImageError keyed(const char* key) { return ImageError(translate_message(current_locale(), key)); }

}  // namespace

// The whole file, read under the permit of `io_class`; the permit is released on every way out.
// The size is checked against the decoders' bound before anything is allocated, so a huge file
// that merely starts like a picture costs a few bytes of reading, not its size in memory.
Result<std::vector<std::uint8_t>, ImageError> read_whole_file(const std::filesystem::path& path,
                                                              IoClass io_class) {
  IoPermit permit = acquire_io_permit(path, io_class);
  auto file = ReadOnlyFile::open(path);
  if (!file) return Err(ImageError(file.error().text()));
  auto size = file->size();
  if (!size) return Err(ImageError(size.error().text()));
  if (*size == 0) return Err(keyed("file.empty"));
  std::array<std::uint8_t, 4> head{};
  auto head_read = file->read_at(0, head);
  if (!head_read) return Err(ImageError(head_read.error().text()));
  const std::uint64_t limit = image_file_size_limit(path, std::span(head).first(*head_read));
  if (*size > limit) {
    return Err(ImageError("image file too large to decode: " + std::to_string(*size) + " bytes, at most " +
                          std::to_string(limit) + " for its format"));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
  auto read = file->read_at(0, bytes);
  if (!read) return Err(ImageError(read.error().text()));
  bytes.resize(*read);
  return bytes;
}

namespace {

// A still picture other than raw: decoded from its bytes, oriented by its EXIF.
Result<Rgb8Image, ImageError> still_picture(const std::filesystem::path& path, std::uint32_t size) {
  auto bytes = read_whole_file(path, IoClass::Interactive);
  if (!bytes) return Err(bytes.error());
  auto image = has_jpeg_signature(*bytes) ? decode_jpeg_scaled(*bytes, size) : decode_image_bytes(*bytes, path);
  if (!image) return image;
  return apply_exif_orientation(std::move(*image), read_exif_orientation(*bytes));
}

Result<Rgb8Image, ImageError> video_picture(const std::filesystem::path& path, std::uint32_t size,
                                            const VideoServices& video) {
  auto png = video.extract_video_frame(path, "0:v:0", "", size, {});
  if (!png) return Err(ImageError(png.error()));
  return decode_by_signature(*png);
}

// A picture of a format with a decoder of its own (HEIF through libheif) fitted into size x size,
// from the file read once, as any still picture is; no ffmpeg is involved.
Result<Rgb8Image, ImageError> own_picture(const StillFormat& format, const std::filesystem::path& path,
                                          std::uint32_t size) {
  auto bytes = read_whole_file(path, IoClass::Interactive);
  if (!bytes) return Err(bytes.error());
  return format.picture(*bytes, size);
}

}  // namespace

bool is_camera_raw_path(const std::filesystem::path& path) {
  const StillFormat* format = still_format_for_path(path);
  return format != nullptr && format->preview != nullptr;
}

bool is_ffmpeg_frame_path(const std::filesystem::path& path) {
  return is_heif_path(path) || media_kind_for_path(path) == MediaKind::Video;
}

Result<Rgb8Image, ImageError> shell_thumbnail(const std::filesystem::path& path, std::uint32_t size,
                                              const VideoServices& video) {
  if (size == 0 || size > kShellMaxSize) return Err(keyed("shell.maxSizeInvalid"));
  const StillFormat* format = still_format_for_path(path);
  Result<Rgb8Image, ImageError> image =
      format != nullptr && format->preview != nullptr ? format->preview(path, size)
      : media_kind_for_path(path) == MediaKind::Video ? video_picture(path, size, video)
                                                      : still_picture(path, size);
  if (!image) return image;
  auto fitted = resize_to_fit(std::move(*image), size);
  if (!fitted) return fitted;
  if (fitted->width == 0 || fitted->height == 0 || fitted->width > size || fitted->height > size) {
    return Err(keyed("shell.dimensionsInvalid"));
  }
  return fitted;
}

Result<ThumbnailImage, ImageError> make_thumbnail(const std::filesystem::path& path, bool background,
                                                  const VideoServices& video, const CancelFlag& cancel) {
  const StillFormat* format = still_format_for_path(path);
  if (format != nullptr && format->preview != nullptr) {
    auto image = shell_thumbnail(path, kThumbnailLongEdge, video);
    if (!image) image = shell_thumbnail(path, kThumbnailLongEdge, video);
    if (!image) return Err(image.error());
    return finish_thumbnail(std::move(*image), 1);
  }
  if (format != nullptr && format->picture != nullptr) {
    auto image = own_picture(*format, path, kThumbnailLongEdge);
    if (!image) return Err(image.error());
    return finish_thumbnail(std::move(*image), 1);
  }
  if (is_ffmpeg_frame_path(path)) {
    auto png = video.extract_video_frame(path, "0:v:0", "thumbnail=10,", kThumbnailLongEdge, cancel);
    if (!png) return Err(ImageError(png.error()));
    return thumbnail_from_encoded(*png, 1);
  }
  auto bytes = read_whole_file(path, background ? IoClass::Background : IoClass::Interactive);
  if (!bytes) return Err(bytes.error());
  const std::uint16_t orientation = read_exif_orientation(*bytes);
  if (has_jpeg_signature(*bytes)) return thumbnail_from_encoded(*bytes, orientation);
  auto image = decode_image_bytes(*bytes, path);
  if (!image) return Err(image.error());
  return finish_thumbnail(std::move(*image), orientation);
}

Result<std::vector<std::uint8_t>, ImageError> render_preview_jpeg(const std::filesystem::path& path,
                                                                  std::uint32_t max_long_edge,
                                                                  const VideoServices& video) {
  const StillFormat* format = still_format_for_path(path);
  if (format != nullptr && format->by_name) {
    auto bytes = read_whole_file(path, IoClass::Interactive);
    if (!bytes) return Err(bytes.error());
    auto image = decode_image_bytes(*bytes, path);
    if (!image) return Err(image.error());
    Rgb8Image oriented = apply_exif_orientation(std::move(*image), read_exif_orientation(*bytes));
    if (max_long_edge != 0 && max_long_edge < std::max(oriented.width, oriented.height)) {
      auto fitted = resize_to_fit(std::move(oriented), max_long_edge);
      if (!fitted) return Err(fitted.error());
      oriented = std::move(*fitted);
    }
    return encode_jpeg(oriented, kThumbnailJpegQuality);
  }
  if (format != nullptr && format->picture != nullptr) {
    auto image = own_picture(*format, path, max_long_edge);
    if (!image) return Err(image.error());
    return encode_jpeg(*image, kThumbnailJpegQuality);
  }
  auto image = shell_thumbnail(path, max_long_edge, video);
  if (!image) image = shell_thumbnail(path, max_long_edge, video);
  if (!image) return Err(image.error());
  return encode_jpeg(*image, kThumbnailJpegQuality);
}

}  // namespace torvel
