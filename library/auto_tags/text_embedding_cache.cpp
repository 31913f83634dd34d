// The text-embedding cache reader. The header is read with a callback that refuses a wanted member
// given twice (the JSON reader would keep the last one silently).
#include "library/auto_tags/text_embedding_cache.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "library/auto_tags/embedding.h"

namespace torvel {
namespace {

using nlohmann::json;

struct Header {
  std::uint32_t format = 0;
  std::string cache_key;
  std::uint64_t count = 0;
  std::uint64_t dimensions = 0;
};

// The JSON reader keeps non-negative integers as unsigned and negative ones as signed, so -1 is
// refused as well as 2.0.
std::optional<std::uint64_t> plain_unsigned(const json& value) {
  // A number written with a fraction or an exponent is read as a float: refused.
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

// Repeated members are caught during the parse, because the finished object holds one value per
// name. Presence and types are checked afterwards, and members of other names are ignored.
std::optional<Header> parse_header(std::string_view text) {
  bool duplicate = false;
  // `seen` lives inside the callback, while `duplicate` is held by reference so that the answer
  // reaches this function even if the parser works on a copy.
  auto watch = [&duplicate, seen = std::set<std::string>{}](int depth, json::parse_event_t event,
                                                            json& parsed) mutable {
    // Depth 1 is the outermost object, so a "count" inside a nested object does not clash with the
    // header's own.
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (key == "format" || key == "cache_key" || key == "count" || key == "dimensions") duplicate = true;
    }
    // Returning false would drop the value from the result; a repeat is only noted here and
    // refused after the parse.
    return true;
  };
  // Without exceptions, malformed JSON or text after the object gives a discarded value, tested on
  // the next line.
  json root = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (duplicate || root.is_discarded() || !root.is_object()) return std::nullopt;
  const auto format = root.find("format");
  const auto key = root.find("cache_key");
  const auto count = root.find("count");
  const auto dimensions = root.find("dimensions");
  if (format == root.end() || key == root.end() || count == root.end() || dimensions == root.end()) {
    return std::nullopt;
  }
  const auto format_value = plain_unsigned(*format);
  const auto count_value = plain_unsigned(*count);
  const auto dimensions_value = plain_unsigned(*dimensions);
  // The range test must come before the cast below: a format of 4,294,967,297 would otherwise be
  // cut to 1 and pass as valid.
  if (!format_value || *format_value > UINT32_MAX || !count_value || !dimensions_value || !key->is_string()) {
    return std::nullopt;
  }
  return Header{static_cast<std::uint32_t>(*format_value), key->get<std::string>(), *count_value,
                *dimensions_value};
}

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

// Each check makes the next step possible: 12 bytes hold the tag and the length, the length bounds
// the header, and the header and section length must both agree with the caller before a vector is
// decoded.
Result<std::vector<std::vector<float>>> parse_text_embedding_cache(std::string_view bytes,
                                                                   std::string_view expected_key,
                                                                   std::uint64_t expected_count) {
  if (bytes.size() < 12 || bytes.substr(0, 8) != kTextEmbeddingCacheTag) {
    return Err("text_embedding_cache_format_invalid");
  }
  std::uint32_t header_length = 0;
  for (int i = 0; i < 4; ++i) {
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended into the
    // higher bits.
    header_length |= std::uint32_t{static_cast<unsigned char>(bytes[8 + i])} << (8 * i);
  }
  // The size is at least 12 here, so the subtraction cannot wrap; passing this test keeps the one
  // for `vector_bytes` from wrapping too.
  if (header_length == 0 || header_length > kTextEmbeddingCacheMaxHeader || bytes.size() - 12 < header_length) {
    return Err("text_embedding_cache_header_invalid");
  }
  const auto header = parse_header(bytes.substr(12, header_length));
  if (!header) return Err("text_embedding_cache_header_read_failed");
  // All that follows the header counts as vectors: 6,144 bytes make two, while 6,145 leave a
  // remainder of 1 and count as a mismatch.
  const std::uint64_t vector_bytes = bytes.size() - 12 - header_length;
  // expected_count * 3,072 cannot overflow here: the file is in memory, so the comparison is
  // made by division.
  const bool lengths_match =
      vector_bytes % kEmbeddingBlobBytes == 0 && vector_bytes / kEmbeddingBlobBytes == expected_count;
  if (header->format != 1 || header->cache_key != expected_key || header->count != expected_count ||
      header->dimensions != kEmbeddingDimensions || !lengths_match) {
    return Err("text_embedding_cache_key_or_dimension_mismatch");
  }
  std::vector<std::vector<float>> vectors;
  // The count has been matched against the bytes present, so a huge expected count cannot reserve
  // memory here.
  vectors.reserve(expected_count);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 12 + header_length;
  for (std::uint64_t v = 0; v < expected_count; ++v) {
    // Vector v starts v blobs into the section. The length check above guarantees a full blob for
    // each one, which the unconditional dereference relies on.
    vectors.push_back(*embedding_from_blob({data + v * kEmbeddingBlobBytes, kEmbeddingBlobBytes}));
  }
  return vectors;
}

Result<std::vector<std::vector<float>>> read_text_embedding_cache(const std::filesystem::path& path,
                                                                  std::string_view expected_key,
                                                                  std::uint64_t expected_count) {
  std::uint64_t limit = 0;
  // The builtins return true on overflow. For two vectors the limit is 2 x 3,072 + 4,108 = 10,252
  // bytes.
  if (__builtin_mul_overflow(expected_count, std::uint64_t{kEmbeddingBlobBytes}, &limit) ||
      __builtin_add_overflow(limit, std::uint64_t{12 + kTextEmbeddingCacheMaxHeader}, &limit)) {
    return Err("text_embedding_cache_size_overflow");
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Err("text_embedding_cache_metadata_failed: " + os_error(errno));
  if (static_cast<std::uint64_t>(info.st_size) > limit) return Err("text_embedding_cache_limit_exceeded");

  std::ifstream in(path, std::ios::binary);
  if (!in) return Err("text_embedding_cache_read_failed: " + os_error(errno));
  // The buffer has the size stat reported, so a file that shrinks in between gives a short read
  // and an error, and bytes appended later are not read.
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    // Reaching the end early need not set errno, so EIO supplies the text when it is zero.
    return Err("text_embedding_cache_read_failed: " + os_error(errno ? errno : EIO));
  }
  return parse_text_embedding_cache(bytes, expected_key, expected_count);
}

}  // namespace torvel
