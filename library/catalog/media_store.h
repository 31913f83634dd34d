// The media rows as the scan writes them: the batch writer's upsert of one scanned file and the
// reads it makes around it, the deletion of rows, and the duplicate links (`media.duplicate_of`:
// NULL for an original, the original's id for a copy) that the duplicate stage sets and the
// removal and the end of a scan hand from one row to another. indexer/scan_store calls these.
//
// None of them takes a lock or opens a transaction: each says what the caller must hold. Every
// error is the engine's DbError, returned as it came.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// One scanned file as its media row stores it. The views must outlive the write that takes them.
struct MediaRowValues {
  std::int64_t folder_id = 0;
  std::string_view filename;
  std::int64_t kind = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::int64_t> mtime_ns;
  // The folder path text and file name of the original the file is a copy of; both empty for
  // none (no folder has an empty path, so the link comes out NULL).
  std::string_view original_folder;
  std::string_view original_name;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t taken_at = 0;
  std::optional<std::int64_t> tz_offset_min;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<std::int64_t> color;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string_view> camera;
  // An existing row keeps its stored colour instead of `color` (the file's content is unchanged).
  bool keep_color = false;
};

// The upsert of the media row writer, prepared once (through the connection's cache) for a whole
// batch and run once per file. A new file gets a row; a file of the same folder and name updates
// that row, keeping its id and every user annotation. Must not outlive its connection.
class MediaRowUpsert {
 public:
  static Result<MediaRowUpsert, DbError> prepare(Connection& conn);

  // Writes `row` and answers its id; nullopt when the statement returned no row. The caller
  // holds the catalogue's write transaction (with_library_write).
  Result<std::optional<std::int64_t>, DbError> write(const MediaRowValues& row);

 private:
  explicit MediaRowUpsert(Statement statement) : statement_(std::move(statement)) {}
  Statement statement_;
};

// The id of the row of `filename` in the folder `folder_id`; nullopt when it has none. A read of
// its own, through the connection's cache.
Result<std::optional<std::int64_t>, DbError> media_row_id(Connection& conn, std::int64_t folder_id,
                                                          std::string_view filename);

// Deletes the rows of `ids`, in order, with one statement reset for each. The caller holds the
// catalogue's write transaction and has handed their copies to another row first.
Status<DbError> delete_media_rows(Connection& conn, std::span<const std::int64_t> ids);

// Links the row `id` to `original_id` as its copy. The caller holds the catalogue's write
// transaction.
Status<DbError> set_duplicate_of(Connection& conn, std::int64_t id, std::int64_t original_id);

// Before the original `original_id` goes: its copies point at `heir`, one of them, which becomes
// an original. The caller holds the catalogue's write transaction.
Status<DbError> hand_copies_to_heir(Connection& conn, std::int64_t heir, std::int64_t original_id);

// The managed copy `heir` takes the place of the original `original_id` (an unmanaged row, which
// stays): the other copies and the old original point at `heir`, which becomes an original. The
// caller holds the catalogue's write transaction; the first error ends it.
Status<DbError> promote_copy_to_original(Connection& conn, std::int64_t heir, std::int64_t original_id);

}  // namespace torvel
