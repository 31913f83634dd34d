// The table of still formats: every entry listed once, in the order the bytes are tried, and the
// lookups the decoders, the header reader and the thumbnail road share. A new format is its row in
// media_formats.txt, the file that reads it with its entry, and one line here.
#include "indexer/imaging/still_format.h"

#include <cstring>

namespace torvel {

// Each defined in the file that reads the format.
extern const StillFormat kPsdFormat;        // psd_reader.cpp
extern const StillFormat kTgaFormat;        // tga_format.cpp
extern const StillFormat kJpegFormat;       // jpeg_codec.cpp
extern const StillFormat kPngFormat;        // png_format.cpp
extern const StillFormat kGifFormat;        // gif_format.cpp
extern const StillFormat kBmpFormat;        // bmp_format.cpp
extern const StillFormat kWebpFormat;       // webp_format.cpp
extern const StillFormat kHeifFormat;       // heif_decode.cpp
extern const StillFormat kCameraRawFormat;  // camera_raw_format.cpp

namespace {

// The formats read by name come first: a PSD's signature and a TGA's name are taken before the
// signatures of the others.
const StillFormat* const kStillFormats[] = {
    &kPsdFormat, &kTgaFormat,  &kJpegFormat, &kPngFormat,       &kGifFormat,
    &kBmpFormat, &kWebpFormat, &kHeifFormat, &kCameraRawFormat,
};

bool signed_by(const StillFormat& format, std::span<const std::uint8_t> head) {
  return format.signature != nullptr && format.signature(head);
}

}  // namespace

std::span<const StillFormat* const> still_formats() { return kStillFormats; }

bool reads_stills(Decoder decoder) {
  for (const StillFormat* format : kStillFormats)
    if (format->decoder == decoder) return true;
  return false;
}

const StillFormat* still_format_for_path(const std::filesystem::path& path) {
  const Decoder decoder = decoder_for_path(path);
  const StillFormat* found = nullptr;
  for (const StillFormat* format : kStillFormats) {
    if (format->decoder != decoder) continue;
    if (found != nullptr) return nullptr;  // a word of several formats, told by their bytes
    found = format;
  }
  return found;
}

const StillFormat* still_format_for_file(const std::filesystem::path& path, std::span<const std::uint8_t> head) {
  const Decoder named = decoder_for_path(path);
  for (const StillFormat* format : kStillFormats)
    if (format->by_name && (format->decoder == named || signed_by(*format, head))) return format;
  return still_format_for_blob(head);
}

const StillFormat* still_format_for_blob(std::span<const std::uint8_t> bytes) {
  for (const StillFormat* format : kStillFormats)
    if (!format->by_name && format->decode != nullptr && signed_by(*format, bytes)) return format;
  return nullptr;
}

const StillFormat* still_format_for_header(std::span<const std::uint8_t> head) {
  for (const StillFormat* format : kStillFormats)
    if (format->stored_size != nullptr && signed_by(*format, head)) return format;
  return nullptr;
}

bool has_bytes_at(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
  return at <= b.size() && b.size() - at >= tag.size() && std::memcmp(b.data() + at, tag.data(), tag.size()) == 0;
}

std::optional<PixelSize> stored_pixel_size(std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0 || w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) return std::nullopt;
  return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace torvel
