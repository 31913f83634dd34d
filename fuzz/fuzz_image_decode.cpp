// The still-image decoders behind the thumbnail builder (PNG, GIF, BMP and WebP by signature, TGA
// and Photoshop by name, JPEG), then the finishing step. The first byte picks the file name; the
// rest is the file. Inputs that declare more than 65,536 pixels are skipped: the decoders' size
// limits have tests of their own, and here they would only make every run slow.
#include <cstddef>
#include <cstdint>
#include <span>

#include "indexer/files/byte_source.h"
#include "indexer/imaging/image_decode.h"
#include "indexer/imaging/thumbnail_image.h"
#include "indexer/metadata/image_header.h"

namespace {

constexpr std::uint64_t kMaxPixels = 1u << 16;

enum class Name { Other, Tga, Psd };

// What the header of the file declares, as far as this harness needs to know it.
bool small_enough(std::span<const std::uint8_t> bytes, Name name) {
  const bool psd_signature =
      bytes.size() >= 4 && bytes[0] == '8' && bytes[1] == 'B' && bytes[2] == 'P' && bytes[3] == 'S';
  if (name == Name::Psd || psd_signature) {
    // A short header is refused by the reader before it allocates anything.
    if (bytes.size() < 26) return true;
    const std::uint64_t height = torvel::load_be32(&bytes[14]);
    const std::uint64_t width = torvel::load_be32(&bytes[18]);
    return width * height <= kMaxPixels;
  }
  if (name == Name::Tga) {
    if (bytes.size() < 18) return false;
    const std::uint64_t width = torvel::load_le16(&bytes[12]);
    const std::uint64_t height = torvel::load_le16(&bytes[14]);
    return width * height <= kMaxPixels;
  }
  const auto size = torvel::image_size_from_bytes(bytes);
  return size && std::uint64_t{size->width} * size->height <= kMaxPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"f.png", "f.tga", "f.psd"};
  const auto name = static_cast<Name>(data[0] % 3);
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  if (!small_enough(bytes, name)) return 0;
  if (auto img = torvel::decode_image_bytes(bytes, kNames[static_cast<int>(name)])) {
    (void)torvel::finish_thumbnail(std::move(*img), static_cast<std::uint16_t>(size % 10));
  }
  return 0;
}
