// The reference the resampler is held against: libswscale's bilinear scaler in convolution mode,
// run on each colour plane through its 8-bit grey path with accurate rounding, which is how the
// fit was made before it had its own resampler. Shared by the imaging tests and bench/thumbs.
#pragma once

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <optional>
#include <vector>

#include "indexer/imaging/image_types.h"

namespace torvel::testing {

// `image` resampled to w x h, or none when libswscale refuses the sizes. Rows are padded and each
// plane has slack, since the scaler's vector code reads and writes whole 64-byte vectors.
inline std::optional<Rgb8Image> swscale_fit(const Rgb8Image& image, std::uint32_t w, std::uint32_t h) {
  constexpr std::size_t kAlign = 64;
  auto padded = [](std::size_t width) { return (width + kAlign - 1) / kAlign * kAlign; };
  const int src_w = static_cast<int>(image.width), src_h = static_cast<int>(image.height);
  thread_local SwsContext* scaler = nullptr;
  scaler = sws_getCachedContext(scaler, src_w, src_h, AV_PIX_FMT_GRAY8, static_cast<int>(w), static_cast<int>(h),
                                AV_PIX_FMT_GRAY8, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (scaler == nullptr) return std::nullopt;
  const std::size_t src_stride = padded(image.width), dst_stride = padded(w);
  const std::size_t src_plane = src_stride * image.height + kAlign, dst_plane = dst_stride * h + kAlign;
  std::vector<std::uint8_t> src(src_plane * 3), dst(dst_plane * 3);
  const std::uint8_t* rgb = image.pixels.data();
  for (std::size_t y = 0; y < image.height; ++y) {
    std::uint8_t* r = src.data() + y * src_stride;
    std::uint8_t* g = r + src_plane;
    std::uint8_t* b = g + src_plane;
    for (std::size_t x = 0; x < image.width; ++x, rgb += 3) {
      r[x] = rgb[0];
      g[x] = rgb[1];
      b[x] = rgb[2];
    }
  }
  for (std::size_t c = 0; c < 3; ++c) {
    const std::uint8_t* in[1] = {src.data() + c * src_plane};
    std::uint8_t* out[1] = {dst.data() + c * dst_plane};
    const int in_stride[1] = {static_cast<int>(src_stride)}, out_stride[1] = {static_cast<int>(dst_stride)};
    if (sws_scale(scaler, in, in_stride, 0, src_h, out, out_stride) != static_cast<int>(h)) return std::nullopt;
  }
  Rgb8Image result{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::uint8_t* px = result.pixels.data();
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* r = dst.data() + y * dst_stride;
    const std::uint8_t* g = r + dst_plane;
    const std::uint8_t* b = g + dst_plane;
    for (std::size_t x = 0; x < w; ++x, px += 3) {
      px[0] = r[x];
      px[1] = g[x];
      px[2] = b[x];
    }
  }
  return result;
}

}  // namespace torvel::testing
