/*
 * Compares, normalises and checks face embeddings and makes the random keys of new persons. The
 * functions share no state; grouping relies on vectors being normalised so that dot products work
 * as similarities.
 */
#include "library/faces/face_vectors.h"

#include <sys/random.h>

#include <cmath>
#include <cstring>

namespace torvel {

float embedding_dot(std::span<const float> a, std::span<const float> b) {
  // Negative zero is the exact neutral start: adding -0.0 to it keeps the sign, which +0.0 would
  // lose.
  float sum = -0.0f;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

void normalize_face_embedding(std::vector<float>& values) {
  float sum = -0.0f;
  for (float v : values) sum += v * v;
  const float norm = std::sqrt(sum);
  if (!std::isfinite(norm) || !(norm > kFaceEpsilon)) return;
  for (float& v : values) v /= norm;
}

bool usable_embedding(std::span<const float> values) {
  if (values.empty()) return false;
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

std::string new_person_key() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // Sets the version and variant bits: 0xAB in byte 6 becomes 0x4B, 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) key += '-';
    key += hex[bytes[i] >> 4];
    key += hex[bytes[i] & 15];
  }
  return key;
}

}  // namespace torvel
