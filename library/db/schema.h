// The schemas of library.db and thumbs.db as ordered migration steps. Step i (counting from 1) is
// element i-1; a file's user_version says how many steps it has had. The step lists are part of
// the file format: steps are only ever appended, never edited.
#pragma once

#include <span>
#include <string_view>

namespace torvel {

// An ordered list of migration steps, each a script of one or more statements.
using MigrationSteps = std::span<const std::string_view>;

inline constexpr int kLibraryDbVersion = 14;
inline constexpr int kThumbsDbVersion = 5;

// The fourteen steps of the catalogue, library.db.
MigrationSteps library_db_steps();
// The five steps of the thumbnail store, thumbs.db.
MigrationSteps thumbs_db_steps();

}  // namespace torvel
