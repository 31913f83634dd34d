// Camera raw files: their embedded preview through LibRaw, turned upright by the raw's own
// orientation, and the format's entry. The raws themselves are never decoded.
#include <libraw/libraw.h>

#include <memory>

#include "indexer/files/bounded_read.h"
#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/still_format.h"
#include "library/i18n/i18n.h"

namespace torvel {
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
  if (auto size = file->size(); size && *size == 0) {
    return Err(ImageError(translate_message(current_locale(), "file.empty")));
  }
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

}  // namespace

extern const StillFormat kCameraRawFormat{
    .decoder = Decoder::CameraRaw,
    .preview = raw_preview,
};

}  // namespace torvel
