// Reading the orientation through the EXIF block reader, and turning pixels by it.
#include "indexer/imaging/exif_orientation.h"

#include <cstring>

#include "indexer/exif/exif_reader.h"
#include "indexer/imaging/pixel_buffer.h"

namespace torvel {

std::uint16_t read_exif_orientation(std::span<const std::uint8_t> bytes) {
  auto exif = read_exif_from_bytes(bytes);
  return exif ? exif_orientation(*exif) : 1;
}

// Sends each source pixel to its place (dx, dy) in the output. Every mapping is one to one, so
// each output pixel is written exactly once.
Rgb8Image apply_exif_orientation(Rgb8Image image, std::uint16_t orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const std::size_t w = image.width, h = image.height;
  // Guards the copy loop, which would otherwise read past the end of a buffer too short for its
  // stated size.
  if (image.pixels.size() < w * h * 3) return image;
  const bool swaps = orientation >= 5;
  const std::size_t out_w = swaps ? h : w;
  Rgb8Image out;
  out.width = static_cast<std::uint32_t>(out_w);
  out.height = static_cast<std::uint32_t>(swaps ? w : h);
  out.pixels = pixel_buffer(image.pixels.size());
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::size_t dx = x, dy = y;
      switch (orientation) {
        case 2:
          dx = w - 1 - x;
          dy = y;
          break;
        case 3:
          dx = w - 1 - x;
          dy = h - 1 - y;
          break;
        case 4:
          dx = x;
          dy = h - 1 - y;
          break;
        case 5:
          dx = y;
          dy = x;
          break;
        case 6:
          // For a 3 x 2 image the output is 2 x 3, and source (0, 0) lands at (1, 0), the top
          // right corner.
          dx = h - 1 - y;
          dy = x;
          break;
        case 7:
          dx = h - 1 - y;
          dy = w - 1 - x;
          break;
        case 8:
          dx = y;
          // The opposite turn: in the same 3 x 2 image, (0, 0) lands at (0, 2), the bottom left.
          dy = w - 1 - x;
          break;
      }
      // Rows of the output are out_w pixels long, which is h, not w, when the sides swap.
      std::memcpy(dst + (dy * out_w + dx) * 3, src + (y * w + x) * 3, 3);
    }
  }
  return out;
}

}  // namespace torvel
