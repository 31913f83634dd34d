/*
 * Builds a RenderSource from a statement's current row, checking each number against its field's
 * type before narrowing, so an oversized value becomes an error instead of wrapping.
 */
#include "indexer/export/render_source.h"

#include <limits>

namespace torvel {
namespace {

template <class T>
Result<T> ranged(const Statement& row, int column, const char* name) {
  auto value = row.column_int64(column);
  if (!value) return Err(value.error().text());
  // The limit comes from T: a kind of 255 fits uint8_t and passes, while 256 or -1 gives "kind out
  // of range".
  if (*value < 0 || static_cast<std::uint64_t>(*value) > std::numeric_limits<T>::max()) {
    return Err(std::string(name) + " out of range");
  }
  return static_cast<T>(*value);
}

}  // namespace

// Columns are read left to right and the first failure returns, so a row with several bad values
// reports only the leftmost.
Result<RenderSource> read_render_source(const Statement& row) {
  auto folder = row.column_text(0);
  if (!folder) return Err(folder.error().text());
  auto name = row.column_text(1);
  if (!name) return Err(name.error().text());
  auto edit = row.column_optional_text(2);
  if (!edit) return Err(edit.error().text());
  auto rotate = ranged<std::uint16_t>(row, 3, "rotate");
  if (!rotate) return Err(std::move(rotate.error()));
  auto kind = ranged<std::uint8_t>(row, 4, "kind");
  if (!kind) return Err(std::move(kind.error()));
  auto width = ranged<std::uint32_t>(row, 5, "width");
  if (!width) return Err(std::move(width.error()));
  auto height = ranged<std::uint32_t>(row, 6, "height");
  if (!height) return Err(std::move(height.error()));
  return RenderSource{std::filesystem::path(*folder) / *name, std::move(*edit), *rotate, *kind, *width, *height};
}

}  // namespace torvel
