// libheif decoding of HEIF stills and the PNG encoding that hands them to the frame road.
#include "indexer/video/heif_frame.h"

#include <libheif/heif.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "indexer/files/bounded_read.h"
#include "indexer/imaging/resize.h"

namespace torvel {

namespace {

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(const heif_image* i) const { heif_image_release(i); }
};

std::string heif_text(const heif_error& error) {
  return error.message != nullptr && *error.message != '\0' ? std::string(error.message)
                                                            : std::string("HEIF decode failed");
}

}  // namespace

Result<Rgb8Image> decode_heif(const std::filesystem::path& path, HeifPicture picture, std::uint32_t size) {
  // libheif is given the checked file's own name, so a FIFO or device put at the path can
  // neither block it nor be read.
  auto file = ReadOnlyFile::open(path);
  if (!file) return Err(file.error().text());
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) return Err("HEIF decoder unavailable");
  if (heif_error e = heif_context_read_from_file(context.get(), descriptor_path(*file).c_str(), nullptr);
      e.code != heif_error_Ok) {
    return Err(heif_text(e));
  }
  heif_image_handle* raw_primary = nullptr;
  if (heif_error e = heif_context_get_primary_image_handle(context.get(), &raw_primary); e.code != heif_error_Ok) {
    return Err(heif_text(e));
  }
  std::unique_ptr<heif_image_handle, HandleRelease> handle(raw_primary);
  if (picture == HeifPicture::Thumbnail && heif_image_handle_get_number_of_thumbnails(handle.get()) > 0) {
    heif_item_id id = 0;
    heif_image_handle* raw_thumb = nullptr;
    if (heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), &id, 1) == 1 &&
        heif_image_handle_get_thumbnail(handle.get(), id, &raw_thumb).code == heif_error_Ok) {
      handle.reset(raw_thumb);
    }
  }
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_width(handle.get())));
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_height(handle.get())));
  if (w == 0 || h == 0) return Err("HEIF image has no size");
  if (w * h * 3 > kDecodeAllocationLimit) return Err("HEIF image is too large");

  heif_image* raw_image = nullptr;
  if (heif_error e =
          heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
      e.code != heif_error_Ok) {
    return Err(heif_text(e));
  }
  std::unique_ptr<const heif_image, ImageRelease> image(raw_image);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || width <= 0 || height <= 0 || stride < width * 3) {
    return Err("HEIF image has no RGB plane");
  }
  Rgb8Image rgb;
  rgb.width = static_cast<std::uint32_t>(width);
  rgb.height = static_cast<std::uint32_t>(height);
  rgb.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    std::memcpy(rgb.pixels.data() + static_cast<std::size_t>(y) * width * 3,
                plane + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 3);
  }
  auto fitted = resize_to_fit(std::move(rgb), size);
  if (!fitted) return Err(fitted.error().describe());
  return std::move(*fitted);
}

Result<std::vector<std::uint8_t>> encode_png(const Rgb8Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 3) {
    return Err("PNG encode: empty or short image");
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t bytes = 0;
  if (!png_image_write_to_memory(&png, nullptr, &bytes, 0, image.pixels.data(), 0, nullptr)) {
    std::string text = png.message;
    png_image_free(&png);
    return Err("PNG encode: " + text);
  }
  std::vector<std::uint8_t> out(bytes);
  if (!png_image_write_to_memory(&png, out.data(), &bytes, 0, image.pixels.data(), 0, nullptr)) {
    std::string text = png.message;
    png_image_free(&png);
    return Err("PNG encode: " + text);
  }
  out.resize(bytes);
  return out;
}

}  // namespace torvel
