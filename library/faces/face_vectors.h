// Embedding vectors of the face tables (stored as library/core/float_blob.h says) and the
// arithmetic on them that must give the same bits everywhere: 32-bit sums in index order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "library/core/float_blob.h"

namespace torvel {

inline constexpr float kFaceEpsilon = 1.1920929e-7f;  // 2^-23

// The dot product over the shorter length, summed from -0.0 in index order.
float embedding_dot(std::span<const float> a, std::span<const float> b);

// Divides by the norm (summed from -0.0) when it is finite and above 2^-23; otherwise unchanged.
void normalize_face_embedding(std::vector<float>& values);

// True when every value is finite and there is at least one.
bool usable_embedding(std::span<const float> values);

// A random version-4 identifier from the system random source: 36 lower-case characters,
// 8-4-4-4-12.
std::string new_person_key();

}  // namespace torvel
