// decode_image_bytes: picks the decoder by the name's format in the table of media formats and by
// the bytes' signature, in the order the thumbnail road fixes (psd by name, psd by signature, tga
// by name, then the signature of the bytes), and turns every decoder failure into the one
// user-facing decode error.
#include "indexer/imaging/image_decode.h"

#include <webp/decode.h>

#include <cstring>
#include <limits>
#include <string_view>

#include "indexer/files/byte_source.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/psd_reader.h"
#include "indexer/imaging/stb_decoders.h"
#include "library/i18n/i18n.h"
#include "library/core/path_text.h"
#include "library/formats/media_format.h"

namespace torvel {
namespace {


bool starts_with(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
  return at <= b.size() && b.size() - at >= tag.size() && std::memcmp(b.data() + at, tag.data(), tag.size()) == 0;
}

// stb_image grows its buffer for the compressed data to a chunk's declared length before it reads
// the chunk, so a file of a few bytes that declares a chunk of gigabytes would ask for gigabytes. A
// chunk that runs past the end of the file makes stb_image fail anyway; this finds it first. Chunks
// after IEND are never read.
bool png_chunks_fit(std::span<const std::uint8_t> b) {
  std::size_t at = 8;
  while (b.size() - at >= 8) {
    const std::uint64_t length = (std::uint64_t{b[at]} << 24) | (std::uint64_t{b[at + 1]} << 16) |
                                 (std::uint64_t{b[at + 2]} << 8) | b[at + 3];
    if (starts_with(b, at + 4, "IEND")) return true;
    if (length > b.size() - at - 8 || b.size() - at - 8 - length < 4) return false;
    at += 12 + static_cast<std::size_t>(length);
  }
  return true;
}

// A PNG whose header states a picture that would not fit the allocation limit even as its 8-bit
// RGB result. stb_image refuses such a header without saying so (it ends up "unknown image type"),
// so the size is told here first.
bool png_too_large(std::span<const std::uint8_t> b) {
  if (b.size() < 24 || !starts_with(b, 12, "IHDR")) return false;
  return std::uint64_t{load_be32(b.data() + 16)} * load_be32(b.data() + 20) * 3 > kDecodeAllocationLimit;
}

ImageError decode_failed(std::string cause) {
  return ImageError(translate_message(current_locale(), "thumb.image_decode_failed"), std::move(cause));
}

Result<Rgb8Image> decode_webp(std::span<const std::uint8_t> bytes) {
  int w = 0, h = 0;
  if (WebPGetInfo(bytes.data(), bytes.size(), &w, &h) == 0 || w <= 0 || h <= 0) {
    return Err("invalid WebP data");
  }
  if (std::uint64_t(w) * std::uint64_t(h) * 4 > kDecodeAllocationLimit) {
    return Err("image exceeds the decoder's memory limit");
  }
  Rgb8Image image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.pixels.resize(std::size_t(w) * std::size_t(h) * 3);
  if (WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), w * 3) == nullptr) {
    return Err("WebP decoding failed");
  }
  return image;
}

}  // namespace

bool decodes_by_name(const std::filesystem::path& path) {
  const Decoder decoder = decoder_for_path(path);
  return decoder == Decoder::Tga || decoder == Decoder::Psd;
}

std::string lowercase_extension(const std::filesystem::path& path) {
  return file_extension_lower(path.filename().native()).value_or("");
}

std::uint64_t image_file_size_limit(const std::filesystem::path& path, std::span<const std::uint8_t> head) {
  return decoder_for_path(path) == Decoder::Psd || starts_with(head, 0, "8BPS") ? kMaxPsdFileBytes
                                                                                : kMaxImageFileBytes;
}

Result<Rgb8Image, ImageError> decode_by_signature(std::span<const std::uint8_t> bytes) {
  if (has_jpeg_signature(bytes)) {
    return decode_jpeg_scaled(bytes, std::numeric_limits<std::uint32_t>::max());
  }
  const bool png = starts_with(bytes, 0, "\x89PNG\r\n\x1a\n");
  if (png && !png_chunks_fit(bytes)) {
    return Err(ImageError("PNG chunk runs past the end of the file"));
  }
  if (png && png_too_large(bytes)) {
    return Err(ImageError(translate_message(current_locale(), "image.too_large_to_decode")));
  }
  if (png || starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a") || starts_with(bytes, 0, "BM")) {
    auto image = detail::stb_decode_signed(bytes, kDecodeAllocationLimit);
    if (!image) return Err(ImageError(image.error()));
    return std::move(*image);
  }
  if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) {
    auto image = decode_webp(bytes);
    if (!image) return Err(ImageError(image.error()));
    return std::move(*image);
  }
  return Err(ImageError("the image format could not be determined"));
}

Result<Rgb8Image, ImageError> decode_image_bytes(std::span<const std::uint8_t> bytes,
                                                 const std::filesystem::path& path) {
  const Decoder named = decoder_for_path(path);
  if (named == Decoder::Psd || starts_with(bytes, 0, "8BPS")) return decode_psd(bytes);
  if (named == Decoder::Tga) {
    auto image = detail::stb_decode_tga(bytes, kDecodeAllocationLimit);
    if (!image) return Err(decode_failed(image.error()));
    return std::move(*image);
  }
  auto image = decode_by_signature(bytes);
  if (!image) return Err(decode_failed(image.error().describe()));
  return image;
}

}  // namespace torvel
