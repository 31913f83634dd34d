// The parts of a custom-scheme address that a scheme handler receives. The page addresses every
// scheme as SCHEME://localhost/PATH?QUERY; the path and the query are passed on exactly as sent,
// never percent-decoded, because the handlers' own rules read the raw text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace torvel {

// The longest scheme address served; longer ones are refused with 414.
inline constexpr std::size_t kMaxSchemeUriBytes = 8192;

struct SchemeUri {
  std::string path;   // from the "/" after the host up to "?" or "#"
  std::string query;  // after "?" up to "#", without the "?"
};

// Splits `uri` of scheme `scheme`. Fails with the status to answer: 414 for an address longer
// than kMaxSchemeUriBytes, 400 for one that is not SCHEME://localhost/..., that carries a byte
// below 0x21 or 0x7f, or whose scheme is not `scheme`.
tl::expected<SchemeUri, int> parse_scheme_uri(std::string_view uri, std::string_view scheme);

}  // namespace torvel
