// The address rules read exactly what the page's addresses carry: ids with one optional sign and
// no decoding, the thumb form letter, the first "max=" piece, and the first Range header.
#include "app/schemes/scheme_address.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

// Each row pairs a raw path with the form and id it must give. An id of -1 stands for text that
// does not read, while "/-5" keeps its sign and comes back as -5, so negative ids are not all
// failures. The row ending in a NUL passes its length of 3 explicitly; built from the bare
// literal, the string would stop at the NUL and test "/1" instead.
TEST(SchemeAddress, ThumbPathsGiveTheirFormAndId) {
  using F = ThumbForm;
  const std::vector<std::pair<std::string, ThumbAddress>> cases = {
      {"/123", {F::Plain, 123}},
      {"//123", {F::Plain, 123}},
      {"/+123", {F::Plain, 123}},
      {"/000123", {F::Plain, 123}},
      {"/-5", {F::Plain, -5}},
      {"/", {F::Plain, -1}},
      {"", {F::Plain, -1}},
      {"/e123", {F::Edited, 123}},
      {"/e+123", {F::Edited, 123}},
      {"/p7", {F::Preview, 7}},
      {"/s7", {F::Sprite, 7}},
      {"/E123", {F::Plain, -1}},
      {"/x123", {F::Plain, -1}},
      {"/e", {F::Edited, -1}},
      {"/ee123", {F::Edited, -1}},
      {"/e/123", {F::Edited, -1}},
      {"/%31", {F::Plain, -1}},
      {"/12%20", {F::Plain, -1}},
      {"/1 ", {F::Plain, -1}},
      {"/../1", {F::Plain, -1}},
      {"/+-1", {F::Plain, -1}},
      {"/--1", {F::Plain, -1}},
      {"/+", {F::Plain, -1}},
      {std::string("/1\0", 3), {F::Plain, -1}},
      {"/9223372036854775807", {F::Plain, INT64_MAX}},
      {"/9223372036854775808", {F::Plain, -1}},
      {"/-9223372036854775808", {F::Plain, INT64_MIN}},
      {"/-9223372036854775809", {F::Plain, -1}},
      {"/99999999999999999999999", {F::Plain, -1}},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(read_thumb_path(path), want) << path;
    // Every other scheme reads the same id where no form letter is involved.
    if (want.form == F::Plain) {
      // Compared for plain rows only: scheme_id knows no form letters, so the "e" in "/e123" makes
      // the whole text unreadable.
      EXPECT_EQ(scheme_id(path), want.id) << path;
    }
  }
  EXPECT_EQ(scheme_id("/e123"), -1);
}

TEST(SchemeAddress, OnlyTheFirstMaxPieceCounts) {
  // 4294967295 is the largest 32-bit value and still reads; one more leaves the limit unset
  // instead of wrapping to 0. In "max=abc&max=800" the bad first piece decides, so 800 is not
  // used.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"max=2000", 2000u},
      {"v=3&max=800&max=400", 800u},
      {"max=abc&max=800", std::nullopt},
      {"max=+5", 5u},
      {"max=0", 0u},
      {"max=4294967295", 4294967295u},
      {"max=4294967296", std::nullopt},
      {"max=-5", std::nullopt},
      {"max=", std::nullopt},
      {"max=1e3", std::nullopt},
      {"max=%32", std::nullopt},
      {"Max=5", std::nullopt},
      {"xmax=5", std::nullopt},
      {"v=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(read_max_query(query), want) << query;
}

TEST(SchemeAddress, RangeHeaderIsTheFirstOneInAnyCaseAndPlainText) {
  using H = std::vector<std::pair<std::string, std::string>>;
  // The lower-case header wins because it comes first, although the later one matches "Range"
  // exactly.
  EXPECT_EQ(read_range_header(H{{"Accept", "*/*"}, {"range", "bytes=1-2"}, {"Range", "bytes=3-4"}}), "bytes=1-2");
  EXPECT_EQ(read_range_header(H{{"RANGE", "bytes=0-\t"}}), "bytes=0-\t");
  EXPECT_EQ(read_range_header(H{{"Accept", "*/*"}}), std::nullopt);
  // 0x7F is the character just after "~", the first one past the accepted span.
  EXPECT_EQ(read_range_header(H{{"Range", "bytes=0-\x7f"}}), std::nullopt);
  // The length of 9 keeps the NUL and the dash after it in the value.
  EXPECT_EQ(read_range_header(H{{"Range", std::string("bytes=0\0-", 9)}}), std::nullopt);
  EXPECT_EQ(read_range_header(H{{"Range", "bytes=\xc3\xa9"}}), std::nullopt);
}

}  // namespace
}  // namespace torvel
