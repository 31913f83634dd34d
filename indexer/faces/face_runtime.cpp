// The analysis of one photo. The detector sees only the 640-pixel detection image; the faces are
// cut from the 1280-pixel working image, so the landmarks are scaled up before the alignment.
#include "indexer/faces/face_runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "indexer/faces/face_align.h"
#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/image_decode.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/triangle_resample.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

constexpr std::uint32_t kWorkingSide = 1280;
constexpr std::uint32_t kDetectionSide = 640;
// Compared with the geometric mean of two scores, so one may make up for the other: a class score
// of 1 passes with an object score of 0.64.
constexpr float kScoreThreshold = 0.8f;
constexpr float kOverlapLimit = 0.3f;
// Measured in working-image pixels. When the working image is twice the detection image, a face
// needs a width of 20 pixels in the detector's coordinates.
constexpr float kMinFaceWidth = 40.0f;

// The range is checked before the cast, since casting a double that does not fit is undefined. The
// negated comparison also catches NaN, which arises for a 0 x 0 picture (zero times infinity) and
// gives 1.
std::uint32_t scaled_side(std::uint32_t side, double s) {
  const double v = std::round(static_cast<double>(side) * s);
  if (!(v > 0)) return 1;
  if (v >= 4294967295.0) return 4294967295u;
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
}

Result<Rgb8Image> scale_to(const Rgb8Image& image, std::uint32_t target) {
  const auto [w, h] = face_scaled_size(image.width, image.height, target);
  if (image.width == 0 || image.height == 0) return Err(std::string("the image is empty"));
  // Multiplied in 64 bits, because the product of two 32-bit sides could wrap and slip under the
  // limit.
  if (static_cast<std::uint64_t>(w) * h > 100000000ull) return Err(std::string("the scaled image is too large"));
  return triangle_resample(image, w, h);
}

// The bit pattern of a float as an integer that orders like IEEE-754's total order.
std::int32_t total_order_key(float f) {
  std::int32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  // Negative floats grow in magnitude as their bits grow, so the 31 bits below the sign are
  // flipped to reverse their order. -1 (0xBF800000) becomes 0xC07FFFFF and -2 (0xC0000000) becomes
  // 0xBFFFFFFF, which is the smaller signed integer.
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

// Intersection over union. Two 10 x 10 boxes shifted by 5 along one axis share 50 of 150, or 0.33,
// and count as the same face; shifted by 6 they share 40 of 160, or 0.25, and both stay. Without
// the clamp to zero, boxes apart on both axes would multiply two negative extents into a positive
// area.
float overlap(const FaceCandidate& k, const FaceCandidate& c) {
  const float iw = std::max(0.0f, std::min(k.x + k.w, c.x + c.w) - std::max(k.x, c.x));
  const float ih = std::max(0.0f, std::min(k.y + k.h, c.y + c.h) - std::max(k.y, c.y));
  const float inter = iw * ih;
  return inter / (k.w * k.h + c.w * c.h - inter);
}

Result<std::vector<float>> read_output(const std::vector<OnnxOutput>& outputs, const std::string& name) {
  for (const OnnxOutput& o : outputs) {
    if (o.name == name) return o.values;
  }
  return Err("output " + name + " is missing");
}

}  // namespace

// For 4000 x 3000 and a target of 1280 the factor is 0.32, which gives 1280 x 960. Smaller
// pictures are scaled up the same way.
std::pair<std::uint32_t, std::uint32_t> face_scaled_size(std::uint32_t sw, std::uint32_t sh,
                                                         std::uint32_t target) {
  const double s = static_cast<double>(target) / static_cast<double>(std::max(sw, sh));
  return {scaled_side(sw, s), scaled_side(sh, s)};
}

std::vector<float> detector_tensor(const Rgb8Image& image, std::int64_t width, std::int64_t height) {
  const auto plane = static_cast<std::size_t>(width * height);
  std::vector<float> tensor(3 * plane, 0.0f);
  // An image larger than the tensor is cropped at the right and bottom. As a smaller one is padded
  // on those same sides, detector coordinates need no offset to become image coordinates.
  const std::int64_t rows = std::min<std::int64_t>(height, image.height);
  const std::int64_t cols = std::min<std::int64_t>(width, image.width);
  for (std::int64_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3;
    for (std::int64_t x = 0; x < cols; ++x) {
      const std::size_t at = static_cast<std::size_t>(y * width + x);
      tensor[at] = row[x * 3 + 2];          // blue
      tensor[plane + at] = row[x * 3 + 1];  // green
      tensor[2 * plane + at] = row[x * 3];  // red
    }
  }
  return tensor;
}

// Box centres and landmarks are offsets from the cell in units of the stride, and box sizes are
// logarithms. For width 640 and stride 8 there are 80 columns, so row 2, column 3 is cell 163; an
// x offset of 0.5 puts the centre at 3.5 * 8 = 28, and a width value of 0 gives exp(0) * 8 = 8
// pixels.
void decode_stride(const StrideOutputs& out, std::int64_t width, std::int64_t height,
                   std::vector<FaceCandidate>& candidates) {
  const std::int64_t s = out.stride;
  const std::int64_t cols = width / s;
  const std::int64_t rows = height / s;
  const float fs = static_cast<float>(s);
  for (std::int64_t row = 0; row < rows; ++row) {
    for (std::int64_t col = 0; col < cols; ++col) {
      const auto i = static_cast<std::size_t>(row * cols + col);
      // Returning is enough, because the index only grows and every later cell would lie past the
      // end as well.
      if (i >= out.cls.size() || i >= out.obj.size() || 4 * i + 3 >= out.bbox.size() ||
          10 * i + 9 >= out.kps.size()) {
        return;
      }
      const float score = std::sqrt(std::clamp(out.cls[i], 0.0f, 1.0f) * std::clamp(out.obj[i], 0.0f, 1.0f));
      // A NaN score compares false and passes here; suppress_overlaps removes it, along with boxes
      // whose exponential overflowed to infinity or sank to zero.
      if (score < kScoreThreshold) continue;
      const float fc = static_cast<float>(col);
      const float fr = static_cast<float>(row);
      FaceCandidate c;
      const float cx = (fc + out.bbox[4 * i]) * fs;
      const float cy = (fr + out.bbox[4 * i + 1]) * fs;
      c.w = std::exp(out.bbox[4 * i + 2]) * fs;
      c.h = std::exp(out.bbox[4 * i + 3]) * fs;
      c.x = cx - 0.5f * c.w;
      c.y = cy - 0.5f * c.h;
      for (int j = 0; j < 5; ++j) {
        c.landmarks[2 * j] = (fc + out.kps[10 * i + 2 * j]) * fs;
        c.landmarks[2 * j + 1] = (fr + out.kps[10 * i + 2 * j + 1]) * fs;
      }
      c.score = score;
      candidates.push_back(c);
    }
  }
}

std::vector<FaceCandidate> suppress_overlaps(std::vector<FaceCandidate> candidates) {
  std::erase_if(candidates, [](const FaceCandidate& c) {
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.w) || !std::isfinite(c.h) ||
        !std::isfinite(c.score) || !(c.w > 0) || !(c.h > 0)) {
      return true;
    }
    return !std::all_of(c.landmarks.begin(), c.landmarks.end(), [](float v) { return std::isfinite(v); });
  });
  // Equal scores keep the order in which they were appended, so finer strides come first and,
  // within a stride, upper rows.
  std::stable_sort(candidates.begin(), candidates.end(), [](const FaceCandidate& a, const FaceCandidate& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
  std::vector<FaceCandidate> kept;
  for (const FaceCandidate& c : candidates) {
    // Only survivors suppress others. If B overlaps the stronger A and is dropped, a weaker C that
    // overlaps B but not A is kept.
    const bool clear = std::all_of(kept.begin(), kept.end(), [&](const FaceCandidate& k) {
      return overlap(k, c) < kOverlapLimit;  // NaN compares false: dropped
    });
    if (clear) kept.push_back(c);
  }
  return kept;
}

Result<std::vector<DetectedFace>> detect_and_embed_faces(FaceRuntime& runtime, std::span<const std::uint8_t> bytes,
                                                         std::uint16_t orientation) {
  Rgb8Image decoded;
  if (has_jpeg_signature(bytes)) {
    auto jpeg = decode_jpeg_scaled(bytes, kWorkingSide);
    if (!jpeg) return Err(std::move(jpeg.error().text));
    decoded = std::move(*jpeg);
  } else {
    auto other = decode_by_signature(bytes);
    if (!other) return Err(translate_message(current_locale(), "face.image_decode_failed"));
    decoded = std::move(*other);
  }
  // A picture decoded at the working size is used as it is: the resampler keeps a side of
  // unchanged length as it is, so it would only copy the bytes into a new buffer.
  Rgb8Image sized;
  if (face_scaled_size(decoded.width, decoded.height, kWorkingSide) == std::pair{decoded.width, decoded.height}) {
    sized = std::move(decoded);
  } else {
    auto scaled = scale_to(decoded, kWorkingSide);
    if (!scaled) return Err(std::move(scaled.error()));
    sized = std::move(*scaled);
    // Frees the full-size pixels before the rotation, the detector and the recogniser need memory.
    decoded = {};
  }
  // Turning comes after the scaling, so fewer pixels are moved when the picture was shrunk. From
  // here on width and height are those of the upright picture.
  const Rgb8Image working = apply_exif_orientation(std::move(sized), orientation);
  auto detection = scale_to(working, kDetectionSide);
  if (!detection) return Err(std::move(detection.error()));

  // Rounded up to a multiple of 32, so that all three strides divide the tensor evenly: a height
  // of 427 becomes 448. A size fixed by the model replaces this one.
  std::int64_t wd = (static_cast<std::int64_t>(detection->width) + 31) / 32 * 32;
  std::int64_t hd = (static_cast<std::int64_t>(detection->height) + 31) / 32 * 32;
  if (runtime.detector_input_size) std::tie(wd, hd) = *runtime.detector_input_size;
  if (runtime.detector->inputs().empty()) return Err(std::string("the detector model has no input"));
  const std::vector<float> tensor = detector_tensor(*detection, wd, hd);
  const std::int64_t shape[] = {1, 3, hd, wd};
  std::vector<std::string> names;
  // The order matters: the lookup below takes name k * 4 + j for stride 8 << k, and the four kinds
  // follow the fields of StrideOutputs.
  for (const char* stride : {"8", "16", "32"}) {
    for (const char* kind : {"cls_", "obj_", "bbox_", "kps_"}) names.push_back(std::string(kind) + stride);
  }
  auto outputs = runtime.detector->run("input", tensor, shape, names);
  if (!outputs) return Err(std::move(outputs.error()));
  std::vector<FaceCandidate> candidates;
  for (int k = 0; k < 3; ++k) {
    std::vector<float> parts[4];
    for (int j = 0; j < 4; ++j) {
      auto values = read_output(*outputs, names[static_cast<std::size_t>(k * 4 + j)]);
      if (!values) return Err(std::move(values.error()));
      parts[j] = std::move(*values);
    }
    decode_stride({8 << k, parts[0], parts[1], parts[2], parts[3]}, wd, hd, candidates);
  }
  const std::vector<FaceCandidate> kept = suppress_overlaps(std::move(candidates));

  const float big_w = static_cast<float>(working.width);
  const float big_h = static_cast<float>(working.height);
  // Each axis has its own factor because each side was rounded on its own: 1280 x 853 shrinks to
  // 640 x 427, so sx is 2 but sy is about 1.998. The detection image's size is used, not the
  // tensor's, which includes padding.
  const float sx = big_w / static_cast<float>(detection->width);
  const float sy = big_h / static_cast<float>(detection->height);
  std::vector<DetectedFace> faces;
  for (const FaceCandidate& c : kept) {
    if (c.w * sx < kMinFaceWidth) continue;
    std::array<float, 10> landmarks{};
    bool finite = true;
    for (int j = 0; j < 5; ++j) {
      landmarks[2 * j] = c.landmarks[2 * j] * sx;
      landmarks[2 * j + 1] = c.landmarks[2 * j + 1] * sy;
      // Checked again after scaling, since a finite landmark can overflow when multiplied.
      finite = finite && std::isfinite(landmarks[2 * j]) && std::isfinite(landmarks[2 * j + 1]);
    }
    if (!finite) continue;
    auto aligned = align_face(working, landmarks);
    // One face that cannot be aligned or embedded fails the whole photo, which lets
    // analyze_face_file retry it on the preview instead of returning part of the faces.
    if (!aligned) return Err(std::move(aligned.error()));
    auto embedding = embed_face(*runtime.embedder, *aligned);
    if (!embedding) return Err(std::move(embedding.error()));
    faces.push_back(
        {c.x * sx / big_w, c.y * sy / big_h, c.w * sx / big_w, c.h * sy / big_h, std::move(*embedding)});
  }
  return faces;
}

Result<std::vector<DetectedFace>> analyze_face_file(const std::filesystem::path& path, FaceRuntime& runtime) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(path.string() + ": " + std::strerror(errno));
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return Err(path.string() + ": " + std::strerror(errno));
  auto first = detect_and_embed_faces(runtime, bytes, read_exif_orientation(bytes));
  // An empty list of faces is a success and is returned without a retry.
  if (first || !runtime.preview) return first;
  auto preview = runtime.preview(path, kWorkingSide);
  if (!preview) return Err(std::move(preview.error().text));
  // Orientation 1 means no turn; the preview is already upright, and applying the photo's own
  // orientation would turn it twice.
  return detect_and_embed_faces(runtime, *preview, 1);
}

}  // namespace torvel
