// The table `root` of library.db, the mirror of the roots manifest, and the managed flag that the
// roots give each folder row. The roots code in indexer/roots reads and replaces them when it
// loads and saves the manifest. Every operation takes the caller's connection and fails with the
// database's DbError; the writes run inside the caller's with_library_write.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "library/catalog/root_setting.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// One stored root: its path and its `policy` column as stored (2, 1 or 0, or anything else).
struct StoredRootRow {
  std::string path;
  std::int64_t policy = 0;
};

// Every root row in id order. From the connection's cache: every rescan of a watched folder reads
// the roots again.
Result<std::vector<StoredRootRow>, DbError> load_root_rows(Connection& library);

// Replaces every root row by `roots`, in their order. Inside the caller's transaction.
Status<DbError> replace_root_rows(Connection& library, std::span<const RootSetting> roots);

// The id and path of every folder row, in the table's order.
Result<std::vector<std::pair<std::int64_t, std::string>>, DbError> load_folder_paths(Connection& library);

// Sets the managed flag of folder `folder_id`. Inside the caller's transaction.
Status<DbError> set_folder_managed(Connection& library, std::int64_t folder_id, bool managed);

}  // namespace torvel
