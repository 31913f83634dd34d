// The picture records every image helper passes around: a decoded 8-bit RGB picture, a size, a
// finished stored thumbnail, and the error value of the helpers. Kept apart from the operations so that the
// scan, the thumbnail builder, the editor and the video code share one definition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvel {

// A decoded picture: rows top to bottom, pixels left to right, each pixel R, G, B, rows packed
// without gaps (stride 3 * width). Owned by value; an operation that transforms an image consumes
// it and returns a new one.
struct Rgb8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A picture's size in pixels.
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A picture turned into a stored thumbnail: JPEG of quality 80 (4:2:0), its mean colour 0xRRGGBB and
// its size after the fit and the orientation.
struct ThumbnailImage {
  std::vector<std::uint8_t> jpeg;
  std::uint32_t color = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ThumbnailImage&, const ThumbnailImage&) = default;
};

// The error of an image helper: the text the user may see (a translated message, a library's own
// text or a fixed text) and, where one was attached, the underlying decoder's error as its cause.
// Constructible from a bare text so helpers and hooks that fail with a text convert implicitly.
struct ImageError {
  std::string text;
  std::string cause;  // empty when there is none

  ImageError() = default;
  ImageError(std::string t) : text(std::move(t)) {}  // NOLINT: implicit
  ImageError(const char* t) : text(t) {}             // NOLINT: implicit
  ImageError(std::string t, std::string c) : text(std::move(t)), cause(std::move(c)) {}

  // The text followed by ": " and the cause when there is one (the form diagnostics print).
  std::string describe() const { return cause.empty() ? text : text + ": " + cause; }
};

// Constants of the thumbnail road.
inline constexpr std::uint32_t kThumbnailLongEdge = 256;
inline constexpr int kThumbnailJpegQuality = 80;
inline constexpr int kDisplayJpegQuality = 90;
// The most bytes one decode of a non-JPEG image may allocate for its pixels.
inline constexpr std::uint64_t kDecodeAllocationLimit = 536870912;
// The largest Photoshop document accepted, in pixels (width * height).
inline constexpr std::uint64_t kMaxPsdPixels = 100000000;
// The largest files the thumbnail road reads into memory to decode. A file of a signature format
// (JPEG, PNG, GIF, BMP, WebP) or a TGA larger than the decoders' allocation limit holds more than
// any picture they would decode; a Photoshop document gets room for the composite of the largest
// accepted document in four 8-bit channels (400 MB) and as much again of layers before it.
inline constexpr std::uint64_t kMaxImageFileBytes = kDecodeAllocationLimit;
inline constexpr std::uint64_t kMaxPsdFileBytes = 1073741824;

}  // namespace torvel
