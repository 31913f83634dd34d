// The photos under a list of folders, as the library would show them: folders that are managed
// and governed by an included root (once or always), photos only, no marked duplicates, files of
// the enabled formats only. Used to hand a set of folders to the automatic tags.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "library/catalog/root_setting.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// The extension of a file name for the format check, ASCII-lower-cased: the text after its last
// dot; empty when the name has no dot, its only dot is its first character, or it is "..".
std::string photo_extension(std::string_view filename);

// The ids, ascending, of the photos of the managed folders that lie within one of `paths`
// (normalised roots) and whose most specific root in `roots` is once or always, keeping those
// whose extension is in `enabled_extensions` (lower-case). Any number of selected folders: they
// are bound a chunk at a time. Errors are the database's.
Result<std::vector<std::int64_t>, DbError> query_photo_ids_under_roots(
    Connection& conn, std::span<const std::string> paths, std::span<const RootSetting> roots,
    const std::set<std::string>& enabled_extensions);

}  // namespace torvel
