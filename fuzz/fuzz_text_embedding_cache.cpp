// The bytes of a text-embedding cache file, read for the key "k1" and two vectors: a file that is
// accepted yields exactly two vectors of 768 floats.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/auto_tags/text_embedding_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvel;
  auto vectors = parse_text_embedding_cache(std::string_view(reinterpret_cast<const char*>(data), size), "k1", 2);
  if (!vectors) return 0;
  if (vectors->size() != 2 || (*vectors)[0].size() != 768 || (*vectors)[1].size() != 768) __builtin_trap();
  return 0;
}
