// The text and the bindings of an IN list.
#include "library/db/in_list.h"

namespace torvel {

std::string in_list_placeholders(std::size_t n, int first) {
  std::string text;
  text.reserve(n * 5);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += '?';
    text += std::to_string(first + static_cast<int>(i));
  }
  return text;
}

Status<DbError> bind_in_list(Statement& statement, std::span<const std::int64_t> ids, int first) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto bound = statement.bind_int64(first + static_cast<int>(i), ids[i]); !bound) return bound;
  }
  return {};
}

}  // namespace torvel
