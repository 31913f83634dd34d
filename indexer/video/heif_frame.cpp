// libheif decoding of HEIF stills and the PNG encoding that hands them to the frame road.
#include "indexer/video/heif_frame.h"

#include <libheif/heif.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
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

namespace {

// The PNG under construction. Only plain values live here, because libpng reports errors by a
// long jump back into write_stored_png.
struct PngSink {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  bool full = false;
};

void sink_write(png_structp png, png_bytep bytes, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->full || length > sink->capacity - sink->size) {
    sink->full = true;
    png_error(png, "PNG encode: output larger than its bound");
  }
  std::memcpy(sink->data + sink->size, bytes, length);
  sink->size += length;
}

void sink_flush(png_structp) {}

// Writes `image` into `sink` as an RGB PNG without filters whose deflate stream only stores the
// rows: the bytes are decoded at once by the caller, so compressing them would only cost time.
// Nothing here has a destructor, so libpng's long jump on an error skips none.
bool write_stored_png(const Rgb8Image& image, PngSink* sink, const char** error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    *error = "PNG encode: out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = sink->full ? "PNG encode: output larger than its bound" : "PNG encode failed";
    return false;
  }
  png_set_write_fn(png, sink, sink_write, sink_flush);
  png_set_compression_level(png, 0);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  const std::size_t row = static_cast<std::size_t>(image.width) * 3;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * row));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const Rgb8Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 3) {
    return Err("PNG encode: empty or short image");
  }
  // Every row adds its filter byte; the IDAT chunks (12 bytes for each 8 KiB) and the stored
  // deflate blocks (5 bytes for each 64 KiB) stay well below 1/256 of the rows; the signature, the
  // other chunks and the zlib frame fit in the rest.
  const std::size_t raw = (static_cast<std::size_t>(image.width) * 3 + 1) * image.height;
  std::vector<std::uint8_t> out(raw + raw / 256 + 65536);
  PngSink sink{out.data(), 0, out.size(), false};
  const char* error = nullptr;
  if (!write_stored_png(image, &sink, &error)) return Err(std::string(error));
  out.resize(sink.size);
  return out;
}

}  // namespace torvel
