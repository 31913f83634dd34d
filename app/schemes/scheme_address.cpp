// The address rules of the URL schemes (scheme_address.h).
#include "app/schemes/scheme_address.h"

#include <charconv>
#include <limits>

namespace torvel {
namespace {

// ASCII digits only, at least one; nullopt on overflow of 64 bits.
std::optional<std::uint64_t> read_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // Parsing stops at the first character that is not a digit, so the end must be reached too:
  // "12a" is refused, not read as 12.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Folds only A to Z by hand, so the result does not depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Reads a signed decimal: "+7" gives 7, "-5" gives -5. Text that does not read, is empty or
// overflows gives -1, the same result as the text "-1", so callers cannot tell these apart.
std::int64_t read_scheme_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars would take a sign of its own; after ours only digits may follow.
  if (!text.empty() && (text.front() < '0' || text.front() > '9')) return -1;
  const std::optional<std::uint64_t> magnitude = read_digits(text);
  if (!magnitude) return -1;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  if (!negative) return *magnitude > kMaxPositive ? -1 : static_cast<std::int64_t>(*magnitude);
  // The negative side reaches one further, to 9223372036854775808. That magnitude does not fit the
  // signed type before negation, so it is mapped to the minimum directly.
  if (*magnitude > kMaxPositive + 1) return -1;
  return *magnitude == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(*magnitude);
}

// One leading plus is accepted and a minus is not. The limit itself is still allowed.
std::optional<std::uint64_t> read_unsigned_number(std::string_view text, std::uint64_t limit) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!text.empty() && (text.front() < '0' || text.front() > '9')) return std::nullopt;
  const std::optional<std::uint64_t> value = read_digits(text);
  if (!value || *value > limit) return std::nullopt;
  return value;
}

std::string_view strip_leading_slashes(std::string_view path) {
  const std::size_t first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view() : path.substr(first);
}

// "/42" and "//42" both give 42; "/42/x" and a path of slashes alone give -1.
std::int64_t scheme_id(std::string_view path) { return read_scheme_number(strip_leading_slashes(path)); }

// The first letter picks the form and the rest is the id: "/p12" is Preview 12. A bad number keeps
// the form, so "/e" is Edited with -1, and an unknown letter falls to Plain, where "x12" gives -1.
ThumbAddress read_thumb_path(std::string_view path) {
  const std::string_view rest = strip_leading_slashes(path);
  if (!rest.empty()) {
    switch (rest.front()) {
      case 'e': return {ThumbForm::Edited, read_scheme_number(rest.substr(1))};
      case 'p': return {ThumbForm::Preview, read_scheme_number(rest.substr(1))};
      case 's': return {ThumbForm::Sprite, read_scheme_number(rest.substr(1))};
      default: break;
    }
  }
  return {ThumbForm::Plain, read_scheme_number(rest)};
}

// The first piece that starts with "max=" decides: "w=1&max=800" gives 800, while "max=&max=5"
// gives nothing because the search ends at the unreadable first one.
std::optional<std::uint32_t> read_max_query(std::string_view query) {
  constexpr std::string_view kKey = "max=";
  while (true) {
    const std::size_t amp = query.find('&');
    // Without an ampersand amp is npos, and substr then takes all that remains.
    const std::string_view piece = query.substr(0, amp);
    if (piece.substr(0, kKey.size()) == kKey) {
      const auto value =
          read_unsigned_number(piece.substr(kKey.size()), std::numeric_limits<std::uint32_t>::max());
      if (!value) return std::nullopt;
      return static_cast<std::uint32_t>(*value);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// The first header with this name decides, even when its value is rejected; later ones are not
// tried.
std::optional<std::string> read_range_header(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!ascii_iequals(name, "range")) continue;
    for (const char c : value) {
      // As a signed char, a byte above 0x7f would be negative; the cast makes both bounds compare
      // as meant.
      const auto u = static_cast<unsigned char>(c);
      if (u != '\t' && (u < 0x20 || u > 0x7e)) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace torvel
