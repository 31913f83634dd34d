// All arithmetic is in 32-bit floats in the stated order, so that a face aligns to the same pixels
// on every machine.
#include "indexer/faces/face_align.h"

#include <cmath>
#include <limits>

#include "library/i18n/i18n.h"

namespace torvel {
namespace {

constexpr float kEpsilon = 1.1920929e-7f;
// The template is stored as offsets from this mean, so they sum to about zero on each axis. The
// first point lies at (56.026 - 17.732, 71.901 - 20.204) = (38.29, 51.70) in the aligned face.
// Changing a point means recomputing the mean and all five offsets.
constexpr float kMeanX = 56.02616f;
constexpr float kMeanY = 71.90078f;
constexpr float kTemplate[5][2] = {{-17.73156f, -20.20448f},
                                   {17.505638f, -20.39938f},
                                   {-0.0009613037f, -0.16417694f},
                                   {-14.47686f, 20.464722f},
                                   {14.703735f, 20.303322f}};

std::string message(const char* key) { return translate_message(current_locale(), key); }

}  // namespace

// Fits the turn and scale (a, b) in closed form from centred landmarks, then walks the output
// pixels and maps each one back into the image, so no output pixel is missed. The landmarks are x,
// y pairs in the template's row order. With only a and b to fit, a mirrored face cannot be matched
// by a reflection.
Result<std::vector<float>> align_face(const Rgb8Image& image, const std::array<float, 10>& p) {
  float mx = 0.0f;
  float my = 0.0f;
  for (int j = 0; j < 5; ++j) {
    mx += p[2 * j] / 5.0f;
    my += p[2 * j + 1] / 5.0f;
  }
  float s = 0.0f;
  float a_sum = 0.0f;
  float b_sum = 0.0f;
  for (int j = 0; j < 5; ++j) {
    const float qx = p[2 * j] - mx;
    const float qy = p[2 * j + 1] - my;
    s += qx * qx + qy * qy;
    a_sum += kTemplate[j][0] * qx + kTemplate[j][1] * qy;
    b_sum += kTemplate[j][1] * qx - kTemplate[j][0] * qy;
  }
  // s is the landmarks' squared spread and the divisor below; it is 0 when all five coincide. The
  // negated comparison also catches NaN.
  if (!(s > kEpsilon) || !std::isfinite(s)) return Err(message("face.alignment_failed"));
  const float a = a_sum / s;
  const float b = b_sum / s;
  const float n = a * a + b * b;
  // n is the squared scale, by which the inverse mapping divides.
  if (!(n > kEpsilon) || !std::isfinite(n)) return Err(message("face.alignment_failed"));

  constexpr int side = kAlignedFaceSide;
  // Starts out black, which is what a pixel skipped by the continue below keeps.
  std::vector<float> out(3 * side * side, 0.0f);
  const auto width = static_cast<std::int64_t>(image.width);
  const auto height = static_cast<std::int64_t>(image.height);
  auto pixel = [&](std::int64_t x, std::int64_t y, int c) -> float {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0.0f;
    return static_cast<float>(image.pixels[static_cast<std::size_t>((y * width + x) * 3 + c)]);
  };
  for (int v = 0; v < side; ++v) {
    for (int u = 0; u < side; ++u) {
      const float du = static_cast<float>(u) - kMeanX;
      const float dv = static_cast<float>(v) - kMeanY;
      const float px = (a * du + b * dv) / n + mx;
      const float py = (a * dv - b * du) / n + my;
      const float fx0 = std::floor(px);
      const float fy0 = std::floor(py);
      // Converting a float outside the integer's range is undefined, so this check has to come
      // before the casts.
      if (!std::isfinite(fx0) || !std::isfinite(fy0) || std::fabs(fx0) > 1e9f || std::fabs(fy0) > 1e9f) continue;
      const auto x0 = static_cast<std::int64_t>(fx0);
      const auto y0 = static_cast<std::int64_t>(fy0);
      const float fx = px - fx0;
      const float fy = py - fy0;
      for (int c = 0; c < 3; ++c) {
        // The four weights sum to 1: px = 10.25 takes 0.75 of column 10 and 0.25 of column 11. At
        // px = -0.25 column -1 counts as black, so the border fades out.
        const float value = pixel(x0, y0, c) * (1.0f - fx) * (1.0f - fy) +
                            pixel(x0 + 1, y0, c) * fx * (1.0f - fy) + pixel(x0, y0 + 1, c) * (1.0f - fx) * fy +
                            pixel(x0 + 1, y0 + 1, c) * fx * fy;
        out[static_cast<std::size_t>(c * side * side + v * side + u)] = value;
      }
    }
  }
  return out;
}

Result<std::vector<float>> embed_face(OnnxSession& embedder, const std::vector<float>& aligned) {
  // Both lists are indexed at 0 below.
  if (embedder.inputs().empty() || embedder.outputs().empty()) {
    return Err(std::string("the recognition model has no input or no output"));
  }
  const std::int64_t shape[] = {1, 3, kAlignedFaceSide, kAlignedFaceSide};
  auto out = embedder.run(embedder.inputs()[0].name, aligned, shape, {embedder.outputs()[0].name});
  if (!out) return Err(std::move(out.error()));
  std::vector<float> values = std::move((*out)[0].values);
  float sum = 0.0f;
  for (float v : values) {
    if (!std::isfinite(v)) return Err(message("face.embedding_normalization_failed"));
    sum += v * v;
  }
  const float norm = std::sqrt(sum);
  // Finite values can still overflow when squared, 2e19 for example, which makes the norm
  // infinite.
  if (values.empty() || !std::isfinite(norm) || !(norm > kEpsilon)) {
    return Err(message("face.embedding_normalization_failed"));
  }
  for (float& v : values) v /= norm;
  return values;
}

}  // namespace torvel
