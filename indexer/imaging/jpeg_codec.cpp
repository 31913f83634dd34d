// TurboJPEG (the tj* interface of libjpeg-turbo 2.1) behind the image helpers' JPEG operations,
// and JPEG's still-format entry with its size from the first start-of-frame. Each
// call owns its handle from creation to destruction, so nothing is shared between threads.
#include "indexer/imaging/jpeg_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>

#include "indexer/files/byte_source.h"
#include "indexer/files/container_kind.h"
#include "indexer/files/jpeg_segments.h"
#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/pixel_buffer.h"
#include "indexer/imaging/still_format.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

struct TjHandleCloser {
  void operator()(void* handle) const { tjDestroy(static_cast<tjhandle>(handle)); }
};
using TjHandle = std::unique_ptr<void, TjHandleCloser>;

std::string tj_error(tjhandle handle) { return tjGetErrorStr2(handle); }

// ceil(L * num / denom) in 64 bits.
std::uint64_t scaled(std::uint64_t length, const tjscalingfactor& f) {
  return (length * static_cast<std::uint64_t>(f.num) + static_cast<std::uint64_t>(f.denom) - 1) /
         static_cast<std::uint64_t>(f.denom);
}

std::vector<tjscalingfactor> library_factors() {
  int count = 0;
  tjscalingfactor* factors = tjGetScalingFactors(&count);
  if (factors == nullptr || count <= 0) return {{1, 1}};
  return std::vector<tjscalingfactor>(factors, factors + count);
}

struct JpegHeader {
  int width = 0;
  int height = 0;
};

Result<JpegHeader, ImageError> read_header(tjhandle handle, std::span<const std::uint8_t> jpeg) {
  JpegHeader header;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &header.width,
                          &header.height, &subsampling, &colorspace) != 0) {
    return Err(ImageError(tj_error(handle)));
  }
  if (header.width <= 0 || header.height <= 0) return Err(ImageError("JPEG has no pixels"));
  return header;
}

// False when the stream plainly holds no coded picture: it ends, or reaches its end marker, before
// any byte of a scan. Such a file decodes to a uniform grey of whatever size its frame header
// states (TurboJPEG only warns), so it is refused before that picture is allocated. A stream this
// walk cannot follow is left to the decoder.
bool holds_scan_data(std::span<const std::uint8_t> jpeg) {
  std::size_t pos = 2;
  while (pos + 1 < jpeg.size()) {
    if (jpeg[pos] != 0xFF) return true;
    const std::uint8_t marker = jpeg[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    pos += 2;
    if (marker == 0xD9) return false;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (pos + 2 > jpeg.size()) return false;
    const std::size_t length = std::size_t{jpeg[pos]} << 8 | jpeg[pos + 1];
    if (length < 2) return true;
    pos += length;
    if (marker != 0xDA) continue;
    // The scan's coded bytes follow its header; a marker other than a stuffed zero or a restart
    // right away means there are none.
    if (pos >= jpeg.size()) return false;
    if (jpeg[pos] != 0xFF) return true;
    if (pos + 1 >= jpeg.size()) return false;
    const std::uint8_t next = jpeg[pos + 1];
    return next == 0x00 || (next >= 0xD0 && next <= 0xD7);
  }
  return false;
}

}  // namespace

JpegScale choose_jpeg_scale(std::uint32_t long_edge, std::uint32_t target) {
  std::vector<tjscalingfactor> factors = library_factors();
  std::stable_sort(factors.begin(), factors.end(), [&](const tjscalingfactor& a, const tjscalingfactor& b) {
    return scaled(long_edge, a) < scaled(long_edge, b);
  });
  for (const tjscalingfactor& f : factors) {
    if (scaled(long_edge, f) >= target) return {f.num, f.denom};
  }
  return {1, 1};
}

bool has_jpeg_signature(std::span<const std::uint8_t> bytes) {
  return detect_container(bytes) == ContainerKind::Jpeg;
}

Result<Rgb8Image, ImageError> decode_jpeg_scaled(std::span<const std::uint8_t> jpeg, std::uint32_t target) {
  TjHandle handle(tjInitDecompress());
  if (!handle) return Err(ImageError(tjGetErrorStr2(nullptr)));
  auto header = read_header(handle.get(), jpeg);
  if (!header) return Err(header.error());
  if (!holds_scan_data(jpeg)) return Err(ImageError(translate_message(current_locale(), "image.no_picture_data")));
  const auto w0 = static_cast<std::uint64_t>(header->width);
  const auto h0 = static_cast<std::uint64_t>(header->height);
  const JpegScale scale = choose_jpeg_scale(static_cast<std::uint32_t>(std::max(w0, h0)), target);
  const tjscalingfactor factor{scale.num, scale.denom};
  const std::uint64_t w = scaled(w0, factor);
  const std::uint64_t h = scaled(h0, factor);
  // A header may claim up to 65535 x 65535; the buffer is bounded like every other decode so that a
  // lying file cannot make one worker zero-fill gigabytes.
  if (w * h * 3 > kDecodeAllocationLimit) {
    return Err(ImageError("JPEG is too large to decode at this size"));
  }
  Rgb8Image image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  try {
    image.pixels = pixel_buffer(static_cast<std::size_t>(w * h * 3));
  } catch (const std::bad_alloc&) {
    return Err(ImageError("out of memory for the decoded JPEG"));
  }
  if (tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), image.pixels.data(),
                    static_cast<int>(w), static_cast<int>(w * 3), static_cast<int>(h), TJPF_RGB, 0) != 0) {
    // Warnings (a truncated scan, for instance) still deliver pixels; only errors fail.
    if (tjGetErrorCode(handle.get()) != TJERR_WARNING) {
      return Err(ImageError(tj_error(handle.get())));
    }
  }
  return image;
}

Result<std::vector<std::uint8_t>, ImageError> encode_jpeg(const Rgb8Image& image, int quality) {
  if (quality < 1 || quality > 100) {
    return Err(ImageError("JPEG quality must be between 1 and 100"));
  }
  if (image.width == 0 || image.height == 0) return Err(ImageError("cannot encode an empty image"));
  const std::uint64_t need = std::uint64_t{image.width} * image.height * 3;
  if (image.pixels.size() < need) return Err(ImageError("pixel buffer too small for the image"));
  if (image.width > 65535 || image.height > 65535) {
    return Err(ImageError("image too large for JPEG"));
  }
  TjHandle handle(tjInitCompress());
  if (!handle) return Err(ImageError(tjGetErrorStr2(nullptr)));
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  if (tjCompress2(handle.get(), image.pixels.data(), static_cast<int>(image.width),
                  static_cast<int>(image.width * 3), static_cast<int>(image.height), TJPF_RGB, &out, &out_size,
                  TJSAMP_420, quality, 0) != 0) {
    std::string text = tj_error(handle.get());
    tjFree(out);
    return Err(ImageError(std::move(text)));
  }
  std::vector<std::uint8_t> bytes(out, out + out_size);
  tjFree(out);
  return bytes;
}

Result<std::optional<std::vector<std::uint8_t>>, ImageError> downscale_jpeg_for_display(
    std::span<const std::uint8_t> jpeg, std::uint32_t max) {
  {
    TjHandle handle(tjInitDecompress());
    if (!handle) return Err(ImageError(tjGetErrorStr2(nullptr)));
    auto header = read_header(handle.get(), jpeg);
    if (!header) return Err(header.error());
    const auto long_edge = static_cast<std::uint64_t>(std::max(header->width, header->height));
    if (long_edge < 2 * std::uint64_t{max}) return std::optional<std::vector<std::uint8_t>>();
  }
  auto image = decode_jpeg_scaled(jpeg, max);
  if (!image) return Err(image.error());
  Rgb8Image oriented = apply_exif_orientation(std::move(*image), read_exif_orientation(jpeg));
  auto bytes = encode_jpeg(oriented, kDisplayJpegQuality);
  if (!bytes) return Err(bytes.error());
  return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

namespace {

Result<Rgb8Image, ImageError> decode_jpeg_whole(std::span<const std::uint8_t> bytes) {
  return decode_jpeg_scaled(bytes, std::numeric_limits<std::uint32_t>::max());
}

// The size of the first start-of-frame (SOF0-SOF15 but DHT, JPG and DAC).
std::optional<PixelSize> jpeg_size(const ByteSource& src, std::span<const std::uint8_t>, bool&) {
  std::optional<PixelSize> size;
  walk_jpeg_segments(src, 0, [&](std::uint8_t m, ByteExtent payload) {
    if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) return true;
    std::array<std::uint8_t, 5> f;  // precision, height, width
    if (payload.length >= f.size() && src.read(payload.offset, f))
      size = stored_pixel_size(load_be16(f.data() + 3), load_be16(f.data() + 1));
    return false;
  });
  return size;
}

}  // namespace

extern const StillFormat kJpegFormat{
    .decoder = Decoder::Jpeg,
    .signature = has_jpeg_signature,
    .decode = decode_jpeg_whole,
    .stored_size = jpeg_size,
};

}  // namespace torvel
