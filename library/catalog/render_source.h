// The catalogue row that the print rendition and the export render from: the file, its stored
// edit text, rotation, kind and stored size, with every column checked against its range. The
// export looks many items up through one RenderSourceReader; the print rendition reads one item
// with read_one_render_source. Both prepare their statement outside the connection's cache and take
// no lock; they are reads, run on a read-only connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

struct RenderSource {
  std::filesystem::path path;       // folder.path joined with media.filename
  std::optional<std::string> edit;  // media.edit, none when NULL
  std::uint16_t rotate = 0;
  std::uint8_t kind = 0;  // 1 video, anything else a photo
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads the current row of a statement whose columns are f.path, m.filename, m.edit, m.rotate,
// m.kind, m.width, m.height. Fails with the database layer's text, or "{column} out of range"
// for a value that does not fit its field.
Result<RenderSource> read_render_source(const Statement& row);

// The export's look-up: one statement, prepared once, run again for each id. Must not outlive the
// connection.
class RenderSourceReader {
 public:
  // Fails when the statement cannot be prepared.
  static Result<RenderSourceReader, DbError> prepare(Connection& conn);
  // The item of `media_id`; none when it has no row or its row cannot be read or is out of range.
  std::optional<RenderSource> read(std::int64_t media_id);

 private:
  explicit RenderSourceReader(Statement stmt) : stmt_(std::move(stmt)) {}
  Statement stmt_;
};

// The print rendition's look-up of one item. Fails with the database layer's text, "Query returned
// no rows" without a row, or read_render_source's text.
Result<RenderSource> read_one_render_source(Connection& conn, std::int64_t media_id);

}  // namespace torvel
