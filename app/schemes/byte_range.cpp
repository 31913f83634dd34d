// The Range rule of the media scheme (byte_range.h).
#include "app/schemes/byte_range.h"

#include <limits>

#include "app/schemes/scheme_address.h"

namespace torvel {
namespace {

// Text of blanks alone becomes empty, so "bytes= - 5" is read as a suffix range just like
// "bytes=-5".
std::string_view trim_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last + 1 - first);
}

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

}  // namespace

ByteRange choose_byte_range(std::optional<std::string_view> range, std::uint64_t total) {
  constexpr std::string_view kUnit = "bytes=";
  if (!range || range->substr(0, kUnit.size()) != kUnit) return {};
  const std::string_view asked = range->substr(kUnit.size());
  if (asked.find(',') != std::string_view::npos) return {};
  const ByteRange refused{ByteRange::Kind::Unsatisfiable};
  const std::size_t dash = asked.find('-');
  if (dash == std::string_view::npos) return refused;
  // The split is at the first dash; in "0-5-9" the second part is "5-9", which does not read as a
  // number and is refused.
  const std::string_view first_text = trim_blanks(asked.substr(0, dash));
  const std::string_view last_text = trim_blanks(asked.substr(dash + 1));

  if (first_text.empty()) {
    // With a total of 1000, "-300" gives 700 to 999 and "-5000" gives 0 to 999. A lone "-" has no
    // number and is refused. The test for an empty file also keeps total - 1 from wrapping.
    const auto suffix = read_unsigned_number(last_text, kNoLimit);
    if (!suffix || *suffix == 0 || total == 0) return refused;
    return {ByteRange::Kind::Partial, *suffix >= total ? 0 : total - *suffix, total - 1};
  }
  const auto first = read_unsigned_number(first_text, kNoLimit);
  if (!first || *first >= total) return refused;
  std::uint64_t last = 0;
  if (last_text.empty()) {
    // Near the top of 64 bits the sum would wrap to a small number below first, so it stays at the
    // maximum and the cut below brings it into the file.
    last = *first > kNoLimit - kOpenRangeSpan ? kNoLimit : *first + kOpenRangeSpan;
  } else {
    const auto asked = read_unsigned_number(last_text, kNoLimit);
    if (!asked || *asked < *first) return refused;
    last = *asked;
  }
  // Here first is below total, so total is at least 1 and the subtraction cannot wrap.
  return {ByteRange::Kind::Partial, *first, std::min(last, total - 1)};
}

std::string content_range_text(const ByteRange& range, std::uint64_t total) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(total);
}

std::string unsatisfied_range_text(std::uint64_t total) { return "bytes */" + std::to_string(total); }

}  // namespace torvel
