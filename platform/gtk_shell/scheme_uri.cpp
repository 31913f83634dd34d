// Splitting custom-scheme addresses before a handler sees them.
#include "platform/gtk_shell/scheme_uri.h"

#include <algorithm>

namespace torvel {

tl::expected<SchemeUri, int> parse_scheme_uri(std::string_view uri, std::string_view scheme) {
  if (uri.size() > kMaxSchemeUriBytes) return tl::make_unexpected(414);
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
  // refused as control characters.
  const bool clean = std::all_of(uri.begin(), uri.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f;
  });
  const std::string prefix = std::string(scheme) + "://localhost/";
  if (!clean || scheme.empty() || uri.substr(0, prefix.size()) != prefix) return tl::make_unexpected(400);
  // Keeps the prefix's last "/", so the path starts with it.
  std::string_view rest = uri.substr(prefix.size() - 1);
  // Cut before looking for "?": "/a#b?c" has the path "/a" and no query.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) return SchemeUri{std::string(rest), {}};
  return SchemeUri{std::string(rest.substr(0, question)), std::string(rest.substr(question + 1))};
}

}  // namespace torvel
