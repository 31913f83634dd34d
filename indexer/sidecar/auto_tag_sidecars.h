// Automatic tags between the catalogue and the folder sidecars: a photo's current tagging result
// is copied into its folder's sidecar under `auto_tags` after it is saved or reviewed, so that it
// travels with the photo, and a scan takes such a snapshot back into the catalogue when it still
// names the photo's file version.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "indexer/sidecar/sidecar_records.h"
#include "library/auto_tags/concept_catalogue.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"
#include "library/db/library_paths.h"

namespace torvel {

// The item's complete scan of its present file version in a managed folder, with its tags in
// concept id order (ids not looked up; rows of an unknown status left out); none without such a
// scan. Two statements, no transaction, no lock, writes nothing.
Result<std::optional<AutoTagSnapshot>, DbError> read_auto_tag_snapshot(Connection& conn, std::int64_t media_id);

// Takes a sidecar's snapshot over for the item, in one transaction: all its tags replace the
// item's when its vocabulary revision is kAutoTagVocabRev, only the accepted and rejected ones when
// it is older (1 to 5), and the scan row becomes "complete" for the snapshot's version, keeping a
// stored embedding only when the old row was complete for the same version and model. False, with
// nothing changed, when the item is gone, outside a managed folder or of another file version
// (duplicates are not excluded). Invalid model key, revision or tag list: invalid_auto_tag_input().
// The caller holds auto_tag_save_lock and library_writer_lock.
Result<bool, DbError> import_sidecar_auto_tags(Connection& conn, const AutoTagCatalogue& catalogue,
                                               std::int64_t media_id, const AutoTagSnapshot& snapshot);

// The snapshot checks of import_sidecar_auto_tags: a valid model key, a revision from 1 to
// kAutoTagVocabRev, a valid tag list.
bool is_valid_auto_tag_snapshot(const AutoTagCatalogue& catalogue, const AutoTagSnapshot& snapshot);

// The scan's import of one snapshot with the built-in catalogue (what the scan uses when its
// services name no other). A snapshot that fails the checks is not taken over (false) and named on
// standard error, so that one stale or foreign entry does not stop every scan of its root; a
// catalogue that does not load, or a database error, is the error text.
Result<bool, std::string> import_builtin_sidecar_auto_tags(Connection& conn, std::int64_t media_id,
                                                           const AutoTagSnapshot& snapshot);

// Copies the current snapshots of `media_ids` into their folders' sidecars: opens its own
// connection, reads every snapshot and file name first (an item without a snapshot or row is
// skipped), then writes each folder once, from its root, through the sidecar lock. Returns the
// folders whose sidecar could not be written (sorted, each once); an error (opening, reading) comes
// before any sidecar is written. The caller holds auto_tag_save_lock, never library_writer_lock.
Result<std::vector<std::string>, DbError> write_auto_tag_sidecars(const LibraryPaths& paths,
                                                                  std::span<const std::int64_t> media_ids);

}  // namespace torvel
