// The thumbnail road of one file. Still images are read once, under the disk's read permit, which
// is released before any decoding so that a rotating disk serves one reader at a time while the
// processors decode in parallel. Camera raw files give their embedded preview through LibRaw, turned
// upright by the raw's own orientation; HEIF pictures come from libheif (heif_decode.h) and video
// frames from the video services.
#include "indexer/thumbnails/thumbnail_render.h"

#include <libraw/libraw.h>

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
#include "indexer/imaging/thumbnail_image.h"
#include "library/formats/media_format.h"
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

// LibRaw's flip (0, 3, 5, 6) as an EXIF orientation.
std::uint16_t orientation_of_flip(int flip) {
  switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
  }
}

// The embedded preview of a camera raw file, upright, decoded at the smallest size reaching `size`.
Result<Rgb8Image, ImageError> raw_preview(const std::filesystem::path& path, std::uint32_t size) {
  // LibRaw opens by name only: it is given the checked file's own name, so a FIFO or device put
  // at the path can neither block it nor be read.
  auto file = ReadOnlyFile::open(path);
  if (!file) return Err(ImageError(file.error().text()));
  if (auto size = file->size(); size && *size == 0) return Err(keyed("file.empty"));
  auto raw = std::make_unique<LibRaw>();
  int rc = raw->open_file(descriptor_path(*file).c_str());
  if (rc != LIBRAW_SUCCESS) return Err(ImageError(libraw_strerror(rc)));
  rc = raw->unpack_thumb();
  if (rc != LIBRAW_SUCCESS) return Err(ImageError(libraw_strerror(rc)));
  const int flip = raw->imgdata.sizes.flip;
  int err = 0;
  libraw_processed_image_t* thumb = raw->dcraw_make_mem_thumb(&err);
  if (thumb == nullptr) return Err(ImageError(libraw_strerror(err)));
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(
      thumb, [](libraw_processed_image_t* p) { LibRaw::dcraw_clear_mem(p); });
  Result<Rgb8Image, ImageError> image = Err(ImageError("unsupported raw preview format"));
  if (thumb->type == LIBRAW_IMAGE_JPEG) {
    image = decode_jpeg_scaled(std::span<const std::uint8_t>(thumb->data, thumb->data_size), size);
  } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->colors == 3 && thumb->bits == 8) {
    const std::size_t n = std::size_t{thumb->width} * thumb->height * 3;
    if (n <= thumb->data_size) {
      image = Rgb8Image{thumb->width, thumb->height, std::vector<std::uint8_t>(thumb->data, thumb->data + n)};
    }
  }
  if (!image) return image;
  return apply_exif_orientation(std::move(*image), orientation_of_flip(flip));
}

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

// A HEIF picture fitted into size x size: the smallest picture of the file that fills the box
// (its main image, or an embedded thumbnail large enough), then, when that fails, its embedded
// thumbnail (the main image when it has none). libheif decodes them; no ffmpeg is involved. The
// file is read once, as any still picture is, for both tries.
Result<Rgb8Image, ImageError> heif_picture(const std::filesystem::path& path, std::uint32_t size) {
  auto bytes = read_whole_file(path, IoClass::Interactive);
  if (!bytes) return Err(bytes.error());
  auto first = decode_heif_bytes(*bytes, HeifPicture::Fitting, size);
  if (first) return first;
  return decode_heif_bytes(*bytes, HeifPicture::Thumbnail, size);
}

bool is_heif(const std::filesystem::path& path) { return decoder_for_path(path) == Decoder::Heif; }

}  // namespace

bool is_camera_raw_path(const std::filesystem::path& path) { return decoder_for_path(path) == Decoder::CameraRaw; }

bool is_ffmpeg_frame_path(const std::filesystem::path& path) {
  return is_heif(path) || media_kind_for_path(path) == MediaKind::Video;
}

Result<Rgb8Image, ImageError> shell_thumbnail(const std::filesystem::path& path, std::uint32_t size,
                                              const VideoServices& video) {
  if (size == 0 || size > kShellMaxSize) return Err(keyed("shell.maxSizeInvalid"));
  Result<Rgb8Image, ImageError> image = is_camera_raw_path(path) ? raw_preview(path, size)
                                        : media_kind_for_path(path) == MediaKind::Video
                                            ? video_picture(path, size, video)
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
  if (is_camera_raw_path(path)) {
    auto image = shell_thumbnail(path, kThumbnailLongEdge, video);
    if (!image) image = shell_thumbnail(path, kThumbnailLongEdge, video);
    if (!image) return Err(image.error());
    return finish_thumbnail(std::move(*image), 1);
  }
  if (is_heif(path)) {
    auto image = heif_picture(path, kThumbnailLongEdge);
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
  if (decodes_by_name(path)) {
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
  if (is_heif(path)) {
    auto image = heif_picture(path, max_long_edge);
    if (!image) return Err(image.error());
    return encode_jpeg(*image, kThumbnailJpegQuality);
  }
  auto image = shell_thumbnail(path, max_long_edge, video);
  if (!image) image = shell_thumbnail(path, max_long_edge, video);
  if (!image) return Err(image.error());
  return encode_jpeg(*image, kThumbnailJpegQuality);
}

}  // namespace torvel
