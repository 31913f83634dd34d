// The face runtime: one photo file in, the faces found in it out. The photo is decoded (JPEG at the
// DCT scale for 1280 pixels), scaled to a 1280-pixel working image, turned upright by its EXIF
// orientation and scaled again to the 640-pixel detection image; the detector's twelve outputs
// (scores, boxes and five landmarks on the grids of strides 8, 16 and 32) are decoded, filtered and
// suppressed; each surviving face is aligned on the working image and embedded by the recogniser.
// Boxes are fractions of the upright working image and are not clamped.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"
#include "platform/onnx/onnx_session.h"

namespace torvel {

// A JPEG of at most `max_long_edge` pixels on its longer side, already upright (render_preview_jpeg
// with the application's video services).
using FacePreviewRenderer =
    std::function<Result<std::vector<std::uint8_t>, ImageError>(const std::filesystem::path&, std::uint32_t)>;

// The two sessions of one face worker run, owned by its thread.
struct FaceRuntime {
  std::unique_ptr<OnnxSession> detector;
  std::unique_ptr<OnnxSession> embedder;
  // The detector's fixed input size (width = shape dimension 3, height = dimension 2), when its
  // first input fixes both.
  std::optional<std::pair<std::int64_t, std::int64_t>> detector_input_size;
  std::string provider;         // "DirectML" or "CPU"
  FacePreviewRenderer preview;  // the retry's preview; empty: no retry
};

struct DetectedFace {
  float x = 0, y = 0, w = 0, h = 0;  // fractions of the working image
  std::vector<float> embedding;      // L2-normalised
};

// One decoded detection, in detection-image pixels.
struct FaceCandidate {
  std::array<float, 10> landmarks{};  // x0, y0 ... x4, y4: eyes, nose, mouth corners
  float x = 0, y = 0, w = 0, h = 0;
  float score = 0;
};

// The size of a picture sw x sh scaled so that its longer side is `target`: s = target / max in
// double precision, each side rounded half away from zero, saturated to 0..4294967295, at least 1.
std::pair<std::uint32_t, std::uint32_t> face_scaled_size(std::uint32_t sw, std::uint32_t sh, std::uint32_t target);

// The detector's input: [1, 3, height, width] floats, planes blue, green, red, values 0 to 255, the
// image in the top-left corner and zeros elsewhere.
std::vector<float> detector_tensor(const Rgb8Image& image, std::int64_t width, std::int64_t height);

// The raw outputs of one stride, each read as flat floats.
struct StrideOutputs {
  int stride = 0;
  std::span<const float> cls, obj, bbox, kps;
};

// Appends the candidates of one stride for a tensor of width x height, cells row by row: score =
// sqrt(clamp(cls) * clamp(obj)), kept when not below 0.8. A cell whose values lie past an output's
// end gives nothing.
void decode_stride(const StrideOutputs& out, std::int64_t width, std::int64_t height,
                   std::vector<FaceCandidate>& candidates);

// Drops candidates with a value that is not finite or an empty box, sorts by score (stable, highest
// first, IEEE total order) and keeps a candidate only when its overlap with every earlier survivor
// is below 0.3.
std::vector<FaceCandidate> suppress_overlaps(std::vector<FaceCandidate> candidates);

// The faces of an image file's bytes with the EXIF `orientation` applied. Errors: the JPEG
// decoder's, "face.image_decode_failed", the resampler's, the runtime's, "face.alignment_failed",
// "face.embedding_normalization_failed" (localised in the process locale).
Result<std::vector<DetectedFace>> detect_and_embed_faces(FaceRuntime& runtime, std::span<const std::uint8_t> bytes,
                                                         std::uint16_t orientation);

// The faces of one photo file: its bytes with their EXIF orientation; when that fails, for whatever
// reason, once more on the upright 1280-pixel preview (whose error, or the retry's, is then the
// result). A file that cannot be read fails at once.
Result<std::vector<DetectedFace>> analyze_face_file(const std::filesystem::path& path, FaceRuntime& runtime);

}  // namespace torvel
