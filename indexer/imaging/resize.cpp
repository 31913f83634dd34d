// The fit of resize_to_fit: the size rule of the thumbnail road, and the triangle-filter resampler of
// libswscale, whose bilinear filter widens its support with the reduction (convolution mode).
//
// Each colour channel is scaled as a plane of its own through the library's 8-bit grey path: that
// path applies the filter and nothing else (no colour-space round trip), and it is several times
// faster than scaling packed RGB. Every thread keeps one scaler set up for the last sizes it saw,
// since the scan and the thumbnail workers fit long runs of pictures of one size.
#include "indexer/imaging/resize.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace torvel {
namespace {

constexpr int kScalerFlags = SWS_BILINEAR | SWS_ACCURATE_RND;
// The widest vector the scaler may use (AVX-512): the unit rows are padded to, and the slack after
// each plane.
constexpr std::size_t kScalerAlign = 64;
constexpr std::size_t kScalerSlack = 64;

std::size_t padded_row(std::size_t width) {
  return (width + kScalerAlign - 1) / kScalerAlign * kScalerAlign;
}

std::uint32_t scaled_side(std::uint32_t side, double scale) {
  const double value = std::round(static_cast<double>(side) * scale);  // halves away from zero
  double clamped = std::clamp(value, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  auto result = static_cast<std::uint32_t>(clamped);
  return result <= 1 ? 1 : result;
}

// The calling thread's scaler; freed when the thread ends.
struct ThreadScaler {
  SwsContext* context = nullptr;
  ~ThreadScaler() { sws_freeContext(context); }
};

SwsContext* scaler_for(int src_w, int src_h, int dst_w, int dst_h) {
  thread_local ThreadScaler scaler;
  // Reuses the context when the sizes are the same as last time, else frees it and makes a new one.
  scaler.context = sws_getCachedContext(scaler.context, src_w, src_h, AV_PIX_FMT_GRAY8, dst_w, dst_h,
                                        AV_PIX_FMT_GRAY8, kScalerFlags, nullptr, nullptr, nullptr);
  return scaler.context;
}

}  // namespace

Result<Rgb8Image, ImageError> resize_to_fit(Rgb8Image image, std::uint32_t max_long_edge) {
  if (image.width == 0 || image.height == 0) return image;
  const std::uint32_t long_edge = std::max(image.width, image.height);
  const double scale = static_cast<double>(max_long_edge) / static_cast<double>(long_edge);
  if (scale >= 1.0) return image;
  const std::uint32_t w = scaled_side(image.width, scale);
  const std::uint32_t h = scaled_side(image.height, scale);
  const std::uint64_t need = std::uint64_t{image.width} * image.height * 3;
  if (image.pixels.size() < need) {
    return Err(ImageError("source buffer is smaller than width * height * 3"));
  }
  if (image.width > INT_MAX - kScalerAlign || image.height > INT_MAX) {
    return Err(ImageError("image is too large to resample"));
  }
  const int src_w = static_cast<int>(image.width), src_h = static_cast<int>(image.height);
  const int dst_w = static_cast<int>(w), dst_h = static_cast<int>(h);
  SwsContext* scaler = scaler_for(src_w, src_h, dst_w, dst_h);
  if (scaler == nullptr) {
    return Err(ImageError("resampler cannot scale " + std::to_string(src_w) + "x" +
                          std::to_string(src_h) + " to " + std::to_string(dst_w) + "x" +
                          std::to_string(dst_h)));
  }

  // The three planes of each side live in one buffer, split and joined in one pass each. The
  // scaler's vector code reads and writes whole vectors, past the end of a row and past the last
  // row, so every row is padded to a multiple of the widest vector and each plane has a vector's
  // worth of slack.
  const std::size_t src_stride = padded_row(image.width);
  const std::size_t dst_stride = padded_row(w);
  const std::size_t src_plane = src_stride * image.height + kScalerSlack;
  const std::size_t dst_plane = dst_stride * h + kScalerSlack;
  std::vector<std::uint8_t> src_planes(src_plane * 3);
  std::vector<std::uint8_t> dst_planes(dst_plane * 3);
  const std::uint8_t* rgb = image.pixels.data();
  for (std::size_t y = 0; y < image.height; ++y) {
    std::uint8_t* r = src_planes.data() + y * src_stride;
    std::uint8_t* g = r + src_plane;
    std::uint8_t* b = g + src_plane;
    for (std::size_t x = 0; x < image.width; ++x, rgb += 3) {
      r[x] = rgb[0];
      g[x] = rgb[1];
      b[x] = rgb[2];
    }
  }
  for (std::size_t channel = 0; channel < 3; ++channel) {
    const std::uint8_t* src[1] = {src_planes.data() + channel * src_plane};
    const int src_strides[1] = {static_cast<int>(src_stride)};
    std::uint8_t* dst[1] = {dst_planes.data() + channel * dst_plane};
    const int dst_strides[1] = {static_cast<int>(dst_stride)};
    if (sws_scale(scaler, src, src_strides, 0, src_h, dst, dst_strides) != dst_h) {
      return Err(ImageError("resampling failed"));
    }
  }
  Rgb8Image out;
  out.width = w;
  out.height = h;
  out.pixels.resize(std::size_t{w} * h * 3);
  std::uint8_t* px = out.pixels.data();
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* r = dst_planes.data() + y * dst_stride;
    const std::uint8_t* g = r + dst_plane;
    const std::uint8_t* b = g + dst_plane;
    for (std::size_t x = 0; x < w; ++x, px += 3) {
      px[0] = r[x];
      px[1] = g[x];
      px[2] = b[x];
    }
  }
  return out;
}

}  // namespace torvel
