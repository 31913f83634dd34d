// Aligning one face to the recogniser's 112 x 112 template by the least-squares similarity transform
// of its five landmarks, and turning the aligned face into its L2-normalised embedding.
#pragma once

#include <array>
#include <vector>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"
#include "platform/onnx/onnx_session.h"

namespace torvel {

inline constexpr int kAlignedFaceSide = 112;

// The aligned face: [1, 3, 112, 112] floats, planes red, green, blue, values 0 to 255, sampled
// bilinearly through the inverse transform with neighbours outside the image black. Fails with the
// localised "face.alignment_failed" when the landmarks (or the fitted scale) are degenerate.
Result<std::vector<float>> align_face(const Rgb8Image& image, const std::array<float, 10>& landmarks);

// Runs `embedder` on the aligned face as its first input and normalises its first output. Errors:
// the runtime's text; the localised "face.embedding_normalization_failed" for an empty output, a
// value that is not finite or a norm that is not finite or at most 2^-23.
Result<std::vector<float>> embed_face(OnnxSession& embedder, const std::vector<float>& aligned);

}  // namespace torvel
