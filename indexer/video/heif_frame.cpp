// The PNG encoding that hands HEIF pictures to the frame road.
#include "indexer/video/heif_frame.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

namespace torvel {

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
