// The tables of automatic tagging in library.db: auto_tag_scan (per media item, the file version
// analysed, with which model and vocabulary, whether it succeeded, and the unit image embedding)
// and auto_tag (the item's concept tags with score and review status). Plain functions over the
// caller's connection: SQL and validation only, no locks, no files. Writers are serialised by
// their callers, who hold auto_tag_save_lock and then library_writer_lock while a write runs.
//
// A tag counts only while its item's scan row is "complete" and names the media row's present
// file version (size, and mtime_ns or mtime x 10^9) in a managed folder; the readers below apply
// that condition, the reader of listed tags is load_auto_tags_for_media (catalog).
//
// Invalid input (model key, vocabulary revision, tag list, embedding) fails with
// invalid_auto_tag_input() before any statement runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/auto_tags/concept_catalogue.h"
#include "library/auto_tags/concept_scoring.h"
#include "library/auto_tags/auto_tag_reader.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// The embedding model every worker must report, and the key stored with its scans.
inline constexpr std::string_view kAutoTagModelKey =
    "google/embeddinggemma-2@914f7f89142e33e77833254d9c9b90c3cef7303b";

// 1 to 200 bytes of well-formed UTF-8, unchanged by trimming Unicode white space, with no
// character below U+0020 nor from U+007F to U+009F.
bool is_valid_model_key(std::string_view key);

// One tag of a list being written: its concept and score.
struct TagScore {
  std::string_view concept_id;
  float score = 0;
};

// Every score finite with |score| <= 1, every id a catalogue concept (automatic or not), no id
// twice.
bool is_valid_tag_list(const AutoTagCatalogue& catalogue, std::span<const TagScore> tags);

// Binds a scan row's ?1 media id, ?2 size, ?3 mtime_ns, ?4 model key and ?5 vocabulary revision.
Status<DbError> bind_scan_row(Statement& stmt, std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns,
                              std::string_view model_key, std::int64_t vocab_rev);

struct AutoTagScanState {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string model_key;
  std::int64_t vocab_rev = 0;

  friend bool operator==(const AutoTagScanState&, const AutoTagScanState&) = default;
};

// Saves one photo's analysis of the file version (size, mtime_ns) in one transaction. The same
// version stored before (in any state, under any model) merges: reviewed tags keep their status
// and take the new score, accepted and rejected tags not suggested again stay. Another version
// replaces every tag first. Suggested tags not suggested again go. The embedding is stored
// normalised (none: NULL). False, with nothing changed, when the item no longer has that file
// version, is outside a managed folder, is a duplicate or is gone. The vocabulary revision must be
// kAutoTagVocabRev.
Result<bool, DbError> save_auto_tag_result(Connection& conn, const AutoTagCatalogue& catalogue,
                                           std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns,
                                           std::string_view model_key, std::int64_t vocab_rev,
                                           std::optional<std::span<const float>> embedding,
                                           std::span<const ScoredConcept> suggestions);

// Records a failed analysis as an "error" row, in one statement, while the item still
// has that file version in a managed folder and is no duplicate; a "complete" row of the same file
// version is never overwritten. Tags are left alone. True when a row was written.
Result<bool, DbError> record_auto_tag_scan_error(Connection& conn, std::int64_t media_id, std::int64_t size,
                                                 std::int64_t mtime_ns, std::string_view model_key,
                                                 std::int64_t vocab_rev, std::string_view error);

// The item's complete, current scan (managed folder, not a duplicate), or none.
Result<std::optional<AutoTagScanState>, DbError> read_auto_tag_scan_state(Connection& conn, std::int64_t media_id);

// (size, mtime_ns) of the stored scan row in any state, or none without a row.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>, DbError> read_previous_scan_version(
    Connection& conn, std::int64_t media_id);

// The stored unit embedding of the item's complete, current scan by `model_key` (and of
// `vocab_rev` when given), as stored; none for no row, NULL, a blob of another size or a vector
// that is not valid. A value that is neither NULL nor a blob fails with the column-type error.
Result<std::optional<std::vector<float>>, DbError> read_stored_image_embedding(
    Connection& conn, std::int64_t media_id, std::string_view model_key, std::optional<std::int64_t> vocab_rev);

// Deletes every tag of the item, whatever its status; none there is no error. Through the
// connection's cache, inside the caller's transaction.
Status<DbError> delete_auto_tags(Connection& conn, std::int64_t media_id);

// Accepts (or rejects) every suggested tag of the items whose scan is current, in chunks of
// kInListChunk ids, inside the caller's transaction. Returns the rows changed; the first failing chunk returns
// its error and leaves the rest undone.
Result<std::int64_t, DbError> review_suggested_auto_tags(Connection& conn, std::span<const std::int64_t> media_ids,
                                                         bool accept);

// Sets one tag's status (any to any) when the item's scan is current, inside the caller's
// transaction. False without a statement for an id the catalogue does not know; true when exactly
// one row changed.
Result<bool, DbError> set_auto_tag_row_status(Connection& conn, const AutoTagCatalogue& catalogue,
                                              std::int64_t media_id, std::string_view concept_id,
                                              AutoTagStatus status);

}  // namespace torvel
