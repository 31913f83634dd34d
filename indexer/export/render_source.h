// The catalogue row that the print rendition and the export render from: the file, its stored
// edit text, rotation, kind and stored size, with every column checked against its range.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/core/result.h"
#include "library/db/connection.h"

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

}  // namespace torvel
