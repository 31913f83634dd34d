// The faces of analysed photos in library.db and their grouping into people. Every operation takes
// the caller's open read-write connection and fails with the database's DbError. The callers hold
// face_update_lock and, inside it, library_writer_lock around every write here.
//
// Grouping is online and greedy: a stored face joins the most similar unnamed person without another
// face in the same photo when the score (the dot product of L2-normalised vectors) reaches the group
// threshold, and otherwise founds a new unnamed person; named persons never receive faces here, but
// with suggestions on the most similar named person above the suggestion threshold is stored as the
// face's suggestion.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

// One face of an analysed photo: its box as fractions of the upright image and its embedding.
struct StoredFaceInput {
  float x = 0, y = 0, w = 0, h = 0;
  std::vector<float> embedding;
};

// One photo to analyse, as read before the analysis.
struct FacePhoto {
  std::int64_t id = 0;
  std::string path;  // folder path, "/" unless it already ends with one, file name
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // the file version's time (mtime_ns, or mtime * 10^9)
  friend bool operator==(const FacePhoto&, const FacePhoto&) = default;
};

// The photo `id` from the current row of `stmt`, whose columns from `first` on are the folder
// path, the file name, the size and the file version's time.
Result<FacePhoto, DbError> face_photo_from_row(const Statement& stmt, std::int64_t id, int first);

// Keeps a person's embedding in step with a face that joined it: old * sample_count + face over the
// shorter length, normalised; sample_count + 1. A person without a row fails ("Query returned no
// rows"). Runs inside the caller's transaction.
Status<DbError> update_person_embedding(Connection& conn, std::int64_t person_id, const std::vector<float>& face);
// Recomputes a person's embedding from its visible faces that are not ignored (the first blob fixes
// the length), or deletes its row when none is left; the person row stays.
Status<DbError> rebuild_person_embedding(Connection& conn, std::int64_t person_id);
// Gives a person who has none yet the embedding of their first face (`blob`, as embedding_blob
// makes it) with a sample count of 1. Inside the caller's transaction.
Status<DbError> insert_first_person_embedding(Connection& conn, std::int64_t person_id,
                                              const std::vector<std::uint8_t>& blob);
// Every person in one transaction of its own.
Status<DbError> rebuild_all_person_embeddings(Connection& conn);

// The best candidate person for `embedding`: unnamed persons without a face in `media_id`
// (`named` false) or named persons (`named` true), with a person embedding of the same length and
// at least one visible face not ignored. Among equal scores the first read wins.
Result<std::optional<std::pair<std::int64_t, float>>, DbError> best_person_match(
    Connection& conn, const std::vector<float>& embedding, std::int64_t media_id, bool named);

// One face row of a photo, as an analysis stores it (suggestion, never ignored) or a sidecar
// import brings it back (person and ignored flag, no suggestion).
struct FaceRowInput {
  std::int64_t media_id = 0;
  std::optional<std::int64_t> person_id;
  std::optional<std::int64_t> suggested_person_id;
  float x = 0, y = 0, w = 0, h = 0;
  std::span<const std::uint8_t> embedding;  // the stored blob; must outlive the call
  bool ignored = false;
};
// Inserts one face row. Runs inside the caller's transaction.
Status<DbError> insert_face_row(Connection& conn, const FaceRowInput& face);
// Inserts the scan row of the analysed version of `photo`, `detected` faces found, under the
// current model revision (face_sql::kFaceModelRevision). Runs inside the caller's transaction.
Status<DbError> insert_face_scan_row(Connection& conn, const FacePhoto& photo, std::int64_t detected);

// Replaces the photo's faces, scan and error rows by the analysis, in one transaction.
// `suggestion_similarity` is absent when suggestions are off. A face with an empty or non-finite
// embedding is not stored but counts in the scan's `detected`.
Status<DbError> save_face_scan_result(Connection& conn, const FacePhoto& photo,
                                      const std::vector<StoredFaceInput>& faces, float group_similarity,
                                      std::optional<float> suggestion_similarity);

// At most `limit` photos of managed folders that are no duplicate copy and have neither a current
// scan nor an error row for their version, by folder order then capture time.
Result<std::vector<FacePhoto>, DbError> next_unscanned_photo(Connection& conn, std::int32_t limit);
Status<DbError> record_face_scan_error(Connection& conn, const FacePhoto& photo, const std::string& message);
Status<DbError> clear_face_scan_errors(Connection& conn);

struct FaceScanCounts {
  std::uint32_t processed = 0;  // visible media with a current scan
  std::uint32_t total = 0;      // visible photos of managed folders
  std::uint32_t detected = 0;   // faces not ignored in those scanned media
  friend bool operator==(const FaceScanCounts&, const FaceScanCounts&) = default;
};
Result<FaceScanCounts, DbError> face_scan_counts(Connection& conn);

// "Query returned no rows", the error of a statement read for exactly one row that found none.
DbError no_row_error();

}  // namespace torvel
