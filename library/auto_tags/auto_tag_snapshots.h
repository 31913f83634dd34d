// The rows behind a photo's automatic-tag snapshot, the copy of its tagging result that travels in
// its folder's sidecar: the reads that make one from the catalogue, and the writes that take one
// back during a scan. Plain functions over the caller's connection, every statement through the
// connection's cache; no locks. The writes run inside the caller's transaction, whose caller holds
// auto_tag_save_lock and library_writer_lock. Errors are the database layer's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/auto_tags/auto_tag_reader.h"
#include "library/auto_tags/auto_tag_store.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// The item's complete scan of its present file version in a managed folder (duplicates not
// excluded); none without one.
Result<std::optional<AutoTagScanState>, DbError> read_managed_auto_tag_scan(Connection& conn,
                                                                            std::int64_t media_id);

// One stored tag of an item.
struct StoredAutoTag {
  std::string concept_id;
  double score = 0;
  AutoTagStatus status = AutoTagStatus::Suggested;
};
// The item's tags in concept id order; rows of an unknown status are left out.
Result<std::vector<StoredAutoTag>, DbError> read_auto_tag_rows(Connection& conn, std::int64_t media_id);

// (size, file version time) of the item while it lies in a managed folder (duplicates not
// excluded); none otherwise.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>, DbError> read_managed_file_version(
    Connection& conn, std::int64_t media_id);

// Makes the item's scan row "complete" for the given version, model and vocabulary, without an
// error; a stored embedding stays only when the old row was complete for the same version and
// model.
Status<DbError> write_imported_auto_tag_scan(Connection& conn, std::int64_t media_id, std::int64_t size,
                                             std::int64_t mtime_ns, std::string_view model_key,
                                             std::int64_t vocab_rev);

// Inserts one tag row; the item must not have the concept yet.
Status<DbError> insert_auto_tag(Connection& conn, std::int64_t media_id, std::string_view concept_id, double score,
                                AutoTagStatus status);

}  // namespace torvel
