// The render source's statements and its row reader. The two look-ups read the same columns in
// the same order (TORVEL_RENDER_SOURCE_COLUMNS_SQL, the columns read_render_source reads); their
// texts differ only where their lines break, each keeping the text it has always had.
#include "library/catalog/render_source.h"

#include <limits>
#include <utility>

// Turns a media row joined to its folder into a RenderSource, either with a statement kept and run
// again for many ids or with one prepared for a single id. Both paths step their statement and
// hand it to read_render_source, which reads by position, so this column order and the indexes 0
// to 6 there must change together. The reader answers a failed look-up with nullopt, while the
// single look-up passes the error text on.
#define TORVEL_RENDER_SOURCE_COLUMNS_SQL "f.path, m.filename, m.edit, m.rotate, m.kind, m.width, m.height"

namespace torvel {
namespace {

constexpr const char* kExportSourceSql = "SELECT " TORVEL_RENDER_SOURCE_COLUMNS_SQL
                                         " FROM media m\n"
                                         "             JOIN folder f ON f.id = m.folder_id WHERE m.id = ?1";
constexpr const char* kPrintSourceSql =
    "SELECT " TORVEL_RENDER_SOURCE_COLUMNS_SQL
    "\n"
    "             FROM media m JOIN folder f ON f.id = m.folder_id WHERE m.id = ?1";

template <class T>
Result<T> ranged(const Statement& row, int column, const char* name) {
  auto value = row.column_int64(column);
  if (!value) return Err(value.error().text());
  // Both ends are checked before the narrowing cast, which would otherwise wrap: a kind of 257
  // would become 1, a video, and a rotate of 65536 would become 0.
  if (*value < 0 || static_cast<std::uint64_t>(*value) > std::numeric_limits<T>::max()) {
    return Err(std::string(name) + " out of range");
  }
  return static_cast<T>(*value);
}

}  // namespace

Result<RenderSource> read_render_source(const Statement& row) {
  auto folder = row.column_text(0);
  if (!folder) return Err(folder.error().text());
  auto name = row.column_text(1);
  if (!name) return Err(name.error().text());
  auto edit = row.column_optional_text(2);
  if (!edit) return Err(edit.error().text());
  // Only the field's width limits the value, so a rotate of 450 passes here unchanged and is not
  // reduced to a quarter turn.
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

Result<RenderSourceReader, DbError> RenderSourceReader::prepare(Connection& conn) {
  auto stmt = conn.prepare(kExportSourceSql);
  if (!stmt) return Err(std::move(stmt.error()));
  return RenderSourceReader(std::move(*stmt));
}

std::optional<RenderSource> RenderSourceReader::read(std::int64_t media_id) {
  // The previous call leaves the statement on its row, and SQLite refuses to bind a statement that
  // has been stepped and not reset.
  stmt_.reset();
  if (!stmt_.bind_int64(1, media_id)) return std::nullopt;
  auto row = stmt_.step();
  if (!row || !*row) return std::nullopt;
  auto source = read_render_source(stmt_);
  if (!source) return std::nullopt;
  return std::move(*source);
}

Result<RenderSource> read_one_render_source(Connection& conn, std::int64_t media_id) {
  auto stmt = conn.prepare(kPrintSourceSql);
  if (!stmt) return Err(stmt.error().text());
  if (auto bound = stmt->bind_int64(1, media_id); !bound) return Err(bound.error().text());
  auto row = stmt->step();
  if (!row) return Err(row.error().text());
  // A step that succeeds without a row means an unknown id; without this test the columns would be
  // read with no current row.
  if (!*row) return Err(std::string("Query returned no rows"));
  return read_render_source(*stmt);
}

}  // namespace torvel
