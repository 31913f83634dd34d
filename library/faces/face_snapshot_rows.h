// The rows a photo's face snapshot is made from and put back into: the photo with its file
// version, its current scan, its faces with their persons' keys and names, and the replacement of
// its faces by an imported snapshot. The folder sidecars' face records (indexer/faces) are built
// from these and read into them. Every operation takes the caller's connection, runs through the
// connection's statement cache (the listing excepted) and fails with the database's DbError; the
// writes run inside the caller's transaction, under face_update_lock and library_writer_lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"
#include "library/faces/face_store.h"

namespace torvel {

// The media row with its folder; none when no row has the id.
Result<std::optional<FacePhoto>, DbError> load_face_photo(Connection& conn, std::int64_t media_id);

// Whether the photo has a scan by the current face model of exactly its version (size, time).
Result<bool, DbError> has_current_face_scan(Connection& conn, const FacePhoto& photo);

// One face as a snapshot holds it.
struct SnapshotFaceRow {
  std::optional<std::string> person_key;
  std::optional<std::string> name;
  float bbox[4] = {0, 0, 0, 0};  // x, y, w, h
  std::vector<float> embedding;
  bool ignored = false;
};
// Every face of the media (ignored, unassigned and invisible ones too) in ascending face id.
Result<std::vector<SnapshotFaceRow>, DbError> load_snapshot_faces(Connection& conn, std::int64_t media_id);

// The media of face `face_id`; none when no face has the id.
Result<std::optional<std::int64_t>, DbError> face_media_id(Connection& conn, std::int64_t face_id);

// A photo of a managed folder with a current face scan, as the listing gives it.
struct ScannedPhotoRow {
  std::string folder;  // folder.path as stored
  std::string name;    // media.filename
  FacePhoto photo;     // its size and time are the scan's
};
// Those photos by folder id, then media id, read one at a time while other statements run on the
// same connection. Prepared outside the cache; must not outlive the connection.
class ScannedPhotoListing {
 public:
  static Result<ScannedPhotoListing, DbError> open(Connection& conn);
  // The next photo; none after the last. Errors: the step's, a column of another type.
  Result<std::optional<ScannedPhotoRow>, DbError> next();

 private:
  explicit ScannedPhotoListing(Statement stmt);
  Statement stmt_;
};

// Deletes the photo's faces, scan row and scan error row, in that order; the persons are left as
// they are.
Status<DbError> delete_photo_face_rows(Connection& conn, std::int64_t media_id);

// The person with `person_key`, made when there is none; a name given replaces the stored one, an
// absent name keeps it. Returns the person's id.
Result<std::int64_t, DbError> upsert_person_by_key(Connection& conn, const std::string& person_key,
                                                   const std::optional<std::string>& name);

}  // namespace torvel
