// Decoding and finishing of quick thumbnails with libjpeg-turbo's tj API (Debian 12 ships 2.1, which
// has no tj3 functions).
#include "indexer/metadata/quick_thumbnail.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace torvel {
namespace {

// A decoded image larger than this is refused rather than allocated: embedded thumbnails are small,
// and a hostile header must not make the decoder ask for gigabytes.
constexpr std::uint64_t kMaxDecodedPixels = 1u << 24;
// The longest side of a finished thumbnail; finish_thumbnail leaves smaller images at their size.
constexpr std::uint32_t kThumbEdge = 256;

// Owns one TurboJPEG handle and destroys it on every return path. The handle may be null, so
// callers check h before use. A copy would destroy the same handle twice; keep each one in a
// single scope.
struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle handle) : h(handle) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

// Area-average downscale of packed RGB.
RgbImage shrink(const RgbImage& in, std::uint32_t w, std::uint32_t h) {
  RgbImage out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    // Each output row averages the source rows y0 up to but not including y1, and columns work
    // alike. Shrinking 10 to 4 gives the ranges 0-2, 2-5, 5-7 and 7-10, with no gap or overlap.
    // The max keeps a range at least one pixel long, so n below is never zero.
    const std::uint32_t y0 = std::uint32_t(std::uint64_t(y) * in.height / h);
    const std::uint32_t y1 = std::max(y0 + 1, std::uint32_t(std::uint64_t(y + 1) * in.height / h));
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t x0 = std::uint32_t(std::uint64_t(x) * in.width / w);
      const std::uint32_t x1 = std::max(x0 + 1, std::uint32_t(std::uint64_t(x + 1) * in.width / w));
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint32_t sy = y0; sy < y1; ++sy)
        for (std::uint32_t sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 3; ++c) sum[c] += in.pixels[(std::size_t(sy) * in.width + sx) * 3 + c];
      const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
      // Adding n / 2 rounds to nearest: a sum of 7 over 4 pixels gives 2, not 1.
      for (int c = 0; c < 3; ++c)
        out.pixels[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t((sum[c] + n / 2) / n);
    }
  }
  return out;
}

// Walks the output and looks up the source pixel for each position, so every output pixel is
// written once. Values outside 2 to 8 return the image unchanged. For orientation 6 and a 4 x 3
// source the output is 3 x 4, and its top left pixel comes from source (0, 2), the bottom left: a
// clockwise quarter turn.
RgbImage orient(const RgbImage& in, std::uint16_t o) {
  if (o < 2 || o > 8) return in;
  const std::uint32_t W = in.width, H = in.height;
  const bool swap = o >= 5;
  RgbImage out{swap ? H : W, swap ? W : H, std::vector<std::uint8_t>(in.pixels.size())};
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      std::uint32_t sx = x, sy = y;
      switch (o) {
        case 2: sx = W - 1 - x; break;
        case 3: sx = W - 1 - x; sy = H - 1 - y; break;
        case 4: sy = H - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = H - 1 - x; break;
        case 7: sx = W - 1 - y; sy = H - 1 - x; break;
        case 8: sx = W - 1 - y; sy = x; break;
      }
      const std::size_t s = (std::size_t(sy) * W + sx) * 3, d = (std::size_t(y) * out.width + x) * 3;
      out.pixels[d] = in.pixels[s];
      out.pixels[d + 1] = in.pixels[s + 1];
      out.pixels[d + 2] = in.pixels[s + 2];
    }
  }
  return out;
}

}  // namespace

Result<RgbImage> decode_jpeg_scaled(std::span<const std::uint8_t> jpeg, std::uint32_t target) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return Err("jpeg decoder unavailable");
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (jpeg.empty() ||
      tjDecompressHeader3(tj.h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h,
                          &subsamp, &colorspace) != 0)
    return Err(std::string(tjGetErrorStr2(tj.h)));
  if (w <= 0 || h <= 0) return Err("jpeg has no size");
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  // Picks the smallest scale whose longer edge still reaches the target. At 1600 x 1200 and target
  // 256, 1/8 gives 200 and is too small, so 1/4 wins with 400 x 300. An image already below the
  // target matches no factor and is decoded at 1/1.
  tjscalingfactor best{1, 1};
  std::uint64_t best_edge = std::uint64_t(std::max(w, h));
  for (int i = 0; i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;  // never enlarge
    const std::uint64_t edge = std::uint64_t(std::max(TJSCALED(w, f), TJSCALED(h, f)));
    if (edge >= target && edge < best_edge) {
      best = f;
      best_edge = edge;
    }
  }
  const int sw = TJSCALED(w, best), sh = TJSCALED(h, best);
  // The limit applies to the scaled size and is checked before the buffer is allocated: 8000 x
  // 6000 passes when it is decoded at 1000 x 750.
  if (std::uint64_t(sw) * std::uint64_t(sh) > kMaxDecodedPixels) return Err("jpeg too large");
  RgbImage img{std::uint32_t(sw), std::uint32_t(sh), std::vector<std::uint8_t>(std::size_t(sw) * sh * 3)};
  // A warning means the decoder recovered from damaged data, so its pixels are kept; only a fatal
  // error fails the call.
  if (tjDecompress2(tj.h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), img.pixels.data(),
                    sw, sw * 3, sh, TJPF_RGB, 0) != 0 &&
      tjGetErrorCode(tj.h) != TJERR_WARNING)
    return Err(std::string(tjGetErrorStr2(tj.h)));
  return img;
}

Result<ThumbnailImage> finish_thumbnail(const RgbImage& image, std::uint16_t orientation) {
  // The steps below index pixels from width and height alone, so the buffer must match them
  // exactly. Refusing zero sides also keeps the divisions below defined.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t(image.width) * image.height * 3)
    return Err("empty image");
  RgbImage scaled = image;
  if (image.width > kThumbEdge || image.height > kThumbEdge) {
    // One factor for both sides keeps the proportions: 400 x 300 gives 0.64 and becomes 256 x 192.
    // The lower bound of 1 matters for thin strips: 1000 x 1 would otherwise round to a height of
    // 0.
    const double s = std::min(double(kThumbEdge) / image.width, double(kThumbEdge) / image.height);
    const auto w = std::max<std::uint32_t>(1, std::uint32_t(image.width * s + 0.5));
    const auto h = std::max<std::uint32_t>(1, std::uint32_t(image.height * s + 0.5));
    scaled = shrink(image, std::min(w, kThumbEdge), std::min(h, kThumbEdge));
  }
  // Turning after shrinking moves fewer pixels, and since the limit is the same for both sides,
  // exchanging them still fits.
  RgbImage out = orient(scaled, orientation);
  std::uint64_t sum[3] = {0, 0, 0};
  for (std::size_t i = 0; i < out.pixels.size(); i += 3)
    for (int c = 0; c < 3; ++c) sum[c] += out.pixels[i + c];
  const std::uint64_t n = std::uint64_t(out.width) * out.height;
  std::uint32_t mean = 0;
  // Packs the mean as 0xRRGGBB, red first: 255, 128, 0 becomes 0xFF8000.
  for (int c = 0; c < 3; ++c) mean = mean << 8 | std::uint32_t(sum[c] / n);

  TjHandle tj(tjInitCompress());
  if (!tj.h) return Err("jpeg encoder unavailable");
  // With a null buffer TurboJPEG allocates the output itself, so it has to be released with
  // tjFree, on failure as well. The bytes are copied into the thumbnail before that.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj.h, out.pixels.data(), int(out.width), int(out.width * 3), int(out.height),
                  TJPF_RGB, &buf, &size, TJSAMP_420, 80, 0) != 0) {
    if (buf) tjFree(buf);
    return Err(std::string(tjGetErrorStr2(tj.h)));
  }
  ThumbnailImage thumb{std::vector<std::uint8_t>(buf, buf + size), mean, out.width, out.height};
  tjFree(buf);
  return thumb;
}

}  // namespace torvel
