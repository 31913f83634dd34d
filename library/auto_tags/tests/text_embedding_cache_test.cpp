/*
 * Builds cache files byte by byte and checks what the reader makes of them. The helpers join a
 * tag, a header length, a JSON header and the vectors; the fixture writes the result into a
 * temporary folder of its own and calls the reader on it. Accepted files come first, then a table
 * pairing each damaged file with its exact error text, then the limits on the file's size.
 */
#include "library/auto_tags/text_embedding_cache.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Shifting gives the same byte order on every host: 4,096 becomes 00 10 00 00.
std::string u32le(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The key goes into the JSON unescaped, so it must hold no quote or backslash.
std::string header(const std::string& key = "k1", std::uint64_t count = 2) {
  return "{\"format\": 1, \"cache_key\": \"" + key + "\", \"count\": " + std::to_string(count) +
         ", \"dimensions\": 768}";
}

// A file of `count` vectors whose value i of vector v is v + i / 1000.
std::string cache_file(const std::string& head, std::uint64_t count = 2, std::uint32_t length = 0) {
  // A `length` of 0 means the real size of `head`, so a stored length of 0 cannot be asked for
  // here; the "H = 0" case overwrites bytes 8 to 11 afterwards.
  std::string bytes = "LMRTXT01" + u32le(length ? length : static_cast<std::uint32_t>(head.size())) + head;
  for (std::uint64_t v = 0; v < count; ++v) {
    for (int i = 0; i < 768; ++i)
      bytes += u32le(std::bit_cast<std::uint32_t>(static_cast<float>(v) + i / 1000.0f));
  }
  return bytes;
}

class TextEmbeddingCache : public ::testing::Test {
 protected:
  TextEmbeddingCache() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer. It returns a pointer into
    // that buffer, which dir_ copies before `pattern` goes away.
    std::string pattern = (fs::temp_directory_path() / "torvel-text-cache-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~TextEmbeddingCache() override { fs::remove_all(dir_); }

  Result<std::vector<std::vector<float>>> read(const std::string& bytes, const std::string& key = "k1",
                                               std::uint64_t count = 2) {
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the reader opens it. Each call replaces the file of the call before.
    std::ofstream(dir_ / "text-embeddings.bin", std::ios::binary) << bytes;
    return read_text_embedding_cache(dir_ / "text-embeddings.bin", key, count);
  }

  fs::path dir_;
};

TEST_F(TextEmbeddingCache, ReadsTheVectorsOfAMatchingFile) {
  auto vectors = read(cache_file(header()));
  ASSERT_TRUE(vectors.has_value()) << vectors.error();
  ASSERT_EQ(vectors->size(), 2u);
  EXPECT_EQ((*vectors)[1][0], 1.0f);
  // 767 and 1000 are exact as floats, so the helper's division rounds once, to the same float as
  // this literal. That is why plain equality holds.
  EXPECT_EQ((*vectors)[0][767], 0.767f);
  // Padding, other members and a NaN vector are all accepted; count 0 gives no vectors.
  EXPECT_TRUE(
      read(cache_file("  \r\n" + header().substr(0, header().size() - 1) + ", \"x\": [1]}  ")).has_value());
  std::string nan_file = cache_file(header());
  // The last four bytes are the last value of the last vector; 0x7fc00000 is a quiet NaN.
  nan_file.replace(nan_file.size() - 4, 4, u32le(0x7fc00000));
  EXPECT_TRUE(std::isnan(read(nan_file)->back().back()));
  auto none = read(cache_file(header("k1", 0), 0), "k1", 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  std::string full = header();
  // 4,096 is the greatest header length accepted, and the added spaces are white space to the JSON
  // reader.
  full.resize(4096, ' ');
  EXPECT_TRUE(read(cache_file(full)).has_value());
}

TEST_F(TextEmbeddingCache, EachFaultHasItsText) {
  const std::string good = cache_file(header());
  std::string bad_tag = good;
  bad_tag[7] = '2';
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The first failing check decides the text, so a case must pass those before it. "H past the
  // end" claims 4,000 bytes, a permitted length, in a file with no vectors. "count one less" is
  // consistent in itself, with one vector and a count of 1, but the caller expects 2.
  const std::vector<Case> cases = {
      {"11 bytes", good.substr(0, 11), "text_embedding_cache_format_invalid"},
      {"tag", bad_tag, "text_embedding_cache_format_invalid"},
      {"H = 0", cache_file(header(), 2, 0).replace(8, 4, u32le(0)), "text_embedding_cache_header_invalid"},
      {"H = 4097", cache_file(header(), 2, 4097), "text_embedding_cache_header_invalid"},
      {"H past the end", cache_file(header(), 0, 4000), "text_embedding_cache_header_invalid"},
      {"no dimensions", cache_file("{\"format\": 1, \"cache_key\": \"k1\", \"count\": 2}"),
       "text_embedding_cache_header_read_failed"},
      {"format -1", cache_file("{\"format\": -1, \"cache_key\": \"k1\", \"count\": 2, \"dimensions\": 768}"),
       "text_embedding_cache_header_read_failed"},
      {"count 2.0", cache_file("{\"format\": 1, \"cache_key\": \"k1\", \"count\": 2.0, \"dimensions\": 768}"),
       "text_embedding_cache_header_read_failed"},
      {"count twice",
       cache_file("{\"format\": 1, \"cache_key\": \"k1\", \"count\": 2, \"count\": 2, \"dimensions\": 768}"),
       "text_embedding_cache_header_read_failed"},
      {"text after", cache_file(header() + " x"), "text_embedding_cache_header_read_failed"},
      {"key as number", cache_file("{\"format\": 1, \"cache_key\": 1, \"count\": 2, \"dimensions\": 768}"),
       "text_embedding_cache_header_read_failed"},
      {"format 2", cache_file("{\"format\": 2, \"cache_key\": \"k1\", \"count\": 2, \"dimensions\": 768}"),
       "text_embedding_cache_key_or_dimension_mismatch"},
      {"key case", cache_file(header("K1")), "text_embedding_cache_key_or_dimension_mismatch"},
      {"count one less", cache_file(header("k1", 1), 1), "text_embedding_cache_key_or_dimension_mismatch"},
      {"dimensions 767", cache_file("{\"format\": 1, \"cache_key\": \"k1\", \"count\": 2, \"dimensions\": 767}"),
       "text_embedding_cache_key_or_dimension_mismatch"},
      {"surplus byte", good + "x", "text_embedding_cache_key_or_dimension_mismatch"},
      {"vector short", good.substr(0, good.size() - 1), "text_embedding_cache_key_or_dimension_mismatch"},
  };
  for (const Case& c : cases) {
    auto r = read(c.bytes);
    // Stops at the first file wrongly accepted, since such a result has no error to compare.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST_F(TextEmbeddingCache, SizeIsCheckedBeforeTheFileIsRead) {
  EXPECT_TRUE(read_text_embedding_cache(dir_ / "missing.bin", "k1", 2)
                  .error()
                  .starts_with("text_embedding_cache_metadata_failed: "));
  // This count times 3,072 does not fit in 64 bits. The path names a folder, which does not matter
  // because the sum comes before any look at the file.
  EXPECT_EQ(read_text_embedding_cache(dir_, "k1", UINT64_MAX / 1000).error(),
            "text_embedding_cache_size_overflow");
  // One byte over 4,108 + count x 3,072 is refused unread; exactly that length is read.
  const std::uint64_t limit = 4108 + 2 * 3072;
  EXPECT_EQ(read(std::string(limit + 1, 'x')).error(), "text_embedding_cache_limit_exceeded");
  EXPECT_EQ(read(std::string(limit, 'x')).error(), "text_embedding_cache_format_invalid");
  std::string padded = header();
  // One byte short of the longest header, so the surplus byte brings the file to 12 + 4,095 +
  // 6,144 + 1 = 10,252, exactly the limit. Only the check of the vector section's length can
  // refuse it.
  padded.resize(4095, ' ');
  EXPECT_EQ(read(cache_file(padded) + "x").error(), "text_embedding_cache_key_or_dimension_mismatch");
}

}  // namespace
}  // namespace torvel
