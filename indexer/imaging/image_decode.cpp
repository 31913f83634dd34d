// decode_image_bytes: asks the table of still formats (still_format.h) which format reads the
// bytes, by the name's format in the table of media formats and by the bytes' signature, in the
// order the thumbnail road fixes (psd by name, psd by signature, tga by name, then the signature of
// the bytes), and turns every decoder failure into the one user-facing decode error.
#include "indexer/imaging/image_decode.h"

#include "indexer/imaging/still_format.h"
#include "library/core/path_text.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

constexpr const char* kUnknownFormat = "the image format could not be determined";

ImageError decode_failed(std::string cause) {
  return ImageError(translate_message(current_locale(), "thumb.image_decode_failed"), std::move(cause));
}

}  // namespace

bool decodes_by_name(const std::filesystem::path& path) {
  const StillFormat* format = still_format_for_path(path);
  return format != nullptr && format->by_name;
}

std::string lowercase_extension(const std::filesystem::path& path) {
  return file_extension_lower(path.filename().native()).value_or("");
}

std::uint64_t image_file_size_limit(const std::filesystem::path& path, std::span<const std::uint8_t> head) {
  const StillFormat* format = still_format_for_file(path, head);
  return format != nullptr ? format->max_file_bytes : kMaxImageFileBytes;
}

Result<Rgb8Image, ImageError> decode_by_signature(std::span<const std::uint8_t> bytes) {
  const StillFormat* format = still_format_for_blob(bytes);
  if (format == nullptr) return Err(ImageError(kUnknownFormat));
  return format->decode(bytes);
}

Result<Rgb8Image, ImageError> decode_image_bytes(std::span<const std::uint8_t> bytes,
                                                 const std::filesystem::path& path) {
  const StillFormat* format = still_format_for_file(path, bytes);
  if (format == nullptr) return Err(decode_failed(kUnknownFormat));
  auto image = format->decode(bytes);
  if (!image && !format->own_messages) return Err(decode_failed(image.error().describe()));
  return image;
}

}  // namespace torvel
