// Photoshop documents: the header, the header checks of the thumbnail road, our own reader of the
// merged image (the image-data section at the end of the file, raw or PackBits), the composite
// over white, and the format's entry.
// Layers are skipped whole, so their compression never matters; a merged image in a compression the
// reader does not read (ZIP) throws, and the guard in decode_psd turns that into its own error.
#include "indexer/imaging/psd_reader.h"

#include <cstring>
#include <stdexcept>

#include "indexer/files/byte_source.h"
#include "indexer/imaging/still_format.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Data the reader refuses to read; only thrown inside decode_psd's guard.
struct UnsupportedPsdData : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool psd_signature(Bytes head) { return has_bytes_at(head, 0, "8BPS"); }

ImageError keyed(const char* key) { return ImageError(translate_message(current_locale(), key)); }

const char* kTruncated = "psd: unexpected end of data";

// Skips one length-prefixed section; false when it runs past the end.
bool skip_section(Bytes b, std::size_t& at) {
  if (b.size() - at < 4) return false;
  const std::uint32_t length = load_be32(b.data() + at);
  at += 4;
  if (length > b.size() - at) return false;
  at += length;
  return true;
}

// Unpacks one PackBits row of `width` bytes from `src` into `dst`.
bool unpack_row(Bytes src, std::uint8_t* dst, std::size_t width) {
  std::size_t in = 0, out = 0;
  while (out < width) {
    if (in >= src.size()) return false;
    const auto n = static_cast<std::int8_t>(src[in++]);
    if (n >= 0) {
      const std::size_t count = std::size_t(n) + 1;
      if (count > src.size() - in || count > width - out) return false;
      std::memcpy(dst + out, src.data() + in, count);
      in += count;
      out += count;
    } else if (n != -128) {
      const std::size_t count = std::size_t(1 - n);
      if (in >= src.size() || count > width - out) return false;
      std::memset(dst + out, src[in++], count);
      out += count;
    }
  }
  return true;
}

}  // namespace

std::optional<PsdHeader> read_psd_header(Bytes b) {
  if (b.size() < 26 || !psd_signature(b)) return std::nullopt;
  return PsdHeader{load_be16(b.data() + 4),  load_be16(b.data() + 12), load_be32(b.data() + 14),
                   load_be32(b.data() + 18), load_be16(b.data() + 22), load_be16(b.data() + 24)};
}

Result<PsdComposite> read_psd_composite(Bytes b) {
  const std::optional<PsdHeader> header = read_psd_header(b);
  if (!header) return Err("psd: not a Photoshop document");
  const std::uint16_t channels = header->channels;
  const std::uint32_t height = header->height;
  const std::uint32_t width = header->width;
  const std::uint16_t depth = header->depth;
  if (channels < 3 || channels > 56) return Err("psd: unsupported channel count");
  if (depth != 8) return Err("psd: unsupported depth");
  if (width == 0 || height == 0 || std::uint64_t{width} * height > kMaxPsdPixels) {
    return Err("psd: unsupported size");
  }
  std::size_t at = 26;
  // Colour-mode data, image resources, layer and mask information.
  for (int section = 0; section < 3; ++section) {
    if (!skip_section(b, at)) return Err(kTruncated);
  }
  if (b.size() - at < 2) return Err(kTruncated);
  const std::uint16_t compression = load_be16(b.data() + at);
  at += 2;
  const std::size_t plane = std::size_t{width} * height;
  const std::size_t used = channels >= 4 ? 4 : 3;
  PsdComposite out;
  out.width = width;
  out.height = height;
  std::vector<std::uint8_t> planes(plane * used, 255);
  if (compression == 0) {
    if ((b.size() - at) / plane < used) return Err(kTruncated);
    std::memcpy(planes.data(), b.data() + at, plane * used);
  } else if (compression == 1) {
    const std::size_t rows = std::size_t{height} * channels;
    if ((b.size() - at) / 2 < rows) return Err(kTruncated);
    std::size_t data = at + rows * 2;
    for (std::size_t c = 0; c < channels; ++c) {
      for (std::size_t y = 0; y < height; ++y) {
        const std::size_t row_len = load_be16(b.data() + at + (c * height + y) * 2);
        if (row_len > b.size() - data) return Err(kTruncated);
        if (c < used && !unpack_row(b.subspan(data, row_len), planes.data() + c * plane + y * width, width)) {
          return Err("psd: corrupt PackBits data");
        }
        data += row_len;
      }
    }
  } else if (compression == 2 || compression == 3) {
    throw UnsupportedPsdData("psd: ZIP-compressed image data");
  } else {
    return Err("psd: unknown compression");
  }
  out.rgba.resize(plane * 4);
  for (std::size_t i = 0; i < plane; ++i) {
    out.rgba[i * 4] = planes[i];
    out.rgba[i * 4 + 1] = planes[plane + i];
    out.rgba[i * 4 + 2] = planes[2 * plane + i];
    out.rgba[i * 4 + 3] = used == 4 ? planes[3 * plane + i] : 255;
  }
  return out;
}

Result<Rgb8Image, ImageError> decode_psd(Bytes b) {
  const std::optional<PsdHeader> header = read_psd_header(b);
  if (!header || header->version != 1) return Err(keyed("thumb.psd_invalid_header"));
  const std::uint32_t height = header->height;
  const std::uint32_t width = header->width;
  if (height == 0 || width == 0 || std::uint64_t{width} * height > kMaxPsdPixels) {
    return Err(keyed("thumb.psd_size_unsupported"));
  }
  if (header->mode != 3 || header->depth != 8) return Err(keyed("thumb.psd_rgb_unsupported"));

  Result<PsdComposite> composite = Err(std::string());
  try {
    composite = read_psd_composite(b);
  } catch (...) {
    return Err(keyed("thumb.psd_safe_load_failed"));
  }
  if (!composite) return Err(ImageError(composite.error()));
  if (composite->width != width || composite->height != height) {
    return Err(keyed("thumb.psd_dimensions_mismatch"));
  }
  if (composite->rgba.size() != std::size_t{width} * height * 4) {
    return Err(keyed("thumb.psd_invalid_merged_image"));
  }
  Rgb8Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t{width} * height * 3);
  const std::uint8_t* src = composite->rgba.data();
  for (std::size_t i = 0, n = std::size_t{width} * height; i < n; ++i) {
    const unsigned a = src[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = src[i * 4 + c];
      image.pixels[i * 3 + c] = static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return image;
}

namespace {

// The size the header states, of both versions of the format.
std::optional<PixelSize> psd_size(const ByteSource&, Bytes head, bool& short_header) {
  if (head.size() < 26) {
    short_header = true;
    return std::nullopt;
  }
  const std::optional<PsdHeader> header = read_psd_header(head);
  if (!header || (header->version != 1 && header->version != 2)) return std::nullopt;
  return stored_pixel_size(header->width, header->height);
}

}  // namespace

extern const StillFormat kPsdFormat{
    .decoder = Decoder::Psd,
    .signature = psd_signature,
    .by_name = true,
    .decode = decode_psd,
    .own_messages = true,
    .max_file_bytes = kMaxPsdFileBytes,
    .stored_size = psd_size,
};

}  // namespace torvel
