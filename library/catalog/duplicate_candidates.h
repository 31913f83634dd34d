// The reads of duplicate detection and of the links it leaves (`media.duplicate_of`): the
// catalogued originals a scan's new files are compared with, the rows a link names, whether a row
// already names a given original, and the copies of an original that the removal of a row and the
// end of a scan hand its place to. indexer/scan_store calls these on the scan's read-write
// connection.
//
// Each is a read through the connection's statement cache unless it says otherwise; none takes a
// lock or opens a transaction (the writers among the callers hold their own). Every error is the
// engine's DbError, returned as it came (a value of the wrong type included).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// One media row that may be the original of a new file.
struct CataloguedOriginal {
  std::string folder_path;
  std::string filename;
  std::int64_t size = 0;  // as stored: a negative size is kept
  std::int64_t id = 0;
};

// The originals of managed folders (rows with no duplicate_of) whose size is one of `sizes_json`,
// a JSON array of sizes, or is negative: read one at a time, so that the caller can stop between
// two rows. Rows of one size come by id, lowest first; the negative ones through a range of their
// own. Must not outlive its connection.
class CataloguedOriginals {
 public:
  static Result<CataloguedOriginals, DbError> open(Connection& conn, std::string_view sizes_json);

  // Moves to the next row: true when there is one.
  Result<bool, DbError> next();
  // The current row (after next() answered true).
  Result<CataloguedOriginal, DbError> row() const;

 private:
  explicit CataloguedOriginals(Statement statement) : statement_(std::move(statement)) {}
  Statement statement_;
};

// The ids of the rows of the folder `folder_id`, by file name.
Result<std::unordered_map<std::string, std::int64_t>, DbError> media_ids_by_name(Connection& conn,
                                                                                 std::int64_t folder_id);

// The id of the row of `filename` in the folder whose path text is `folder_path`; nullopt when
// there is none.
Result<std::optional<std::int64_t>, DbError> media_id_at(Connection& conn, std::string_view folder_path,
                                                         std::string_view filename);

// Whether the row of `filename` in the folder `folder_id` is stored as a copy of the row of
// `original_name` in the folder at `original_folder`.
Result<bool, DbError> stored_as_copy_of(Connection& conn, std::int64_t folder_id, std::string_view filename,
                                        std::string_view original_folder, std::string_view original_name);

// The copies of `original_id`, those in managed folders first, then by id.
Result<std::vector<std::int64_t>, DbError> copies_of(Connection& conn, std::int64_t original_id);

// Whether any folder row is unmanaged (its root was removed).
Result<bool, DbError> any_unmanaged_folder(Connection& conn);

// The originals in unmanaged folders that have a copy in a managed folder, every row read before
// the answer. Prepared outside the cache: it runs once at the end of a scan.
Result<std::vector<std::int64_t>, DbError> unmanaged_originals_with_managed_copies(Connection& conn);

// The copy of `original_id` with the lowest id among those in managed folders; nullopt for none.
Result<std::optional<std::int64_t>, DbError> first_managed_copy(Connection& conn, std::int64_t original_id);

}  // namespace torvel
