// The reader of the tagging worker's text-embedding cache, "text-embeddings.bin" in the library's
// "auto-tags" folder. The worker writes it; the program only reads it, and never changes it.
//
// Layout, little-endian: the 8 bytes "LMRTXT01"; the header length H (unsigned 32-bit, 1 to
// 4,096); H bytes of UTF-8 JSON, an object with the members "format" (1), "cache_key" (text),
// "count" and "dimensions" (768), which white space may surround; then count vectors of 768
// floats each, and nothing after them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/core/result.h"

namespace torvel {

inline constexpr std::string_view kTextEmbeddingCacheTag = "LMRTXT01";
inline constexpr std::uint32_t kTextEmbeddingCacheMaxHeader = 4096;

// The vectors of the file at `path` when it carries exactly `expected_key`, `expected_count`
// vectors and dimension 768. Its size is checked before it is read, so a foreign or oversized
// file costs at most the expected size plus 4,108 bytes of memory. Errors (exact texts):
// "text_embedding_cache_size_overflow", "text_embedding_cache_metadata_failed: {os error}",
// "text_embedding_cache_limit_exceeded", "text_embedding_cache_read_failed: {os error}", then
// those of parse_text_embedding_cache. The floats are not checked.
Result<std::vector<std::vector<float>>> read_text_embedding_cache(const std::filesystem::path& path,
                                                                  std::string_view expected_key,
                                                                  std::uint64_t expected_count);

// The checks of the file's bytes, in order: "text_embedding_cache_format_invalid" (under 12 bytes
// or another tag), "text_embedding_cache_header_invalid" (H of 0, above 4,096 or past the end),
// "text_embedding_cache_header_read_failed" (not such an object: a member missing, twice, of
// another type or out of range, or text after it), "text_embedding_cache_key_or_dimension_mismatch"
// (format, key, count, dimensions or the vector section's length other than expected).
Result<std::vector<std::vector<float>>> parse_text_embedding_cache(std::string_view bytes,
                                                                   std::string_view expected_key,
                                                                   std::uint64_t expected_count);

}  // namespace torvel
