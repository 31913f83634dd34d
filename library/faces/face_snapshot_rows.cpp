/*
 * Reads and edits the face data of single photos: the photo itself, whether its scan is current,
 * its faces, and the persons they belong to. A FacePhoto carries the file version that the scan
 * check compares, so it is loaded before that question is asked. The listing walks the photos with
 * a current scan one step at a time. No transaction is opened here, so a caller that needs the
 * deletes and the person writes to succeed or fail together has to hold one around them.
 */
#include "library/faces/face_snapshot_rows.h"

#include <utility>

#include "library/core/float_blob.h"
#include "library/db/bound_statement.h"
#include "library/db/file_version_sql.h"
#include "library/db/try_db.h"
#include "library/faces/face_sql.h"

namespace torvel {

Result<std::optional<FacePhoto>, DbError> load_face_photo(Connection& conn, std::int64_t media_id) {
  // There is no managed filter and no scan join, unlike in the listing below, so a photo loads
  // here from an unmanaged folder or before it has been scanned.
  auto stmt = prepare_with_params(conn,
                                  "SELECT fd.path,m.filename,m.size," TORVEL_FILE_VERSION_SQL
                                  " FROM media m"
                                  " JOIN folder fd ON fd.id=m.folder_id WHERE m.id=?1",
                                  {media_id});
  if (!stmt) return Err(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<FacePhoto>();
  auto photo = face_photo_from_row(*stmt, media_id, 0);
  if (!photo) return Err(std::move(photo.error()));
  return std::optional<FacePhoto>(std::move(*photo));
}

Result<bool, DbError> has_current_face_scan(Connection& conn, const FacePhoto& photo) {
  // All four values must match one row: a scan stored at size 10 does not count for a photo now of
  // size 12, nor does one from another model revision. EXISTS yields a row either way, so the
  // answer is read from its value and not from whether a row came.
  auto stmt = prepare_with_params(
      conn,
      "SELECT EXISTS(SELECT 1 FROM face_scan WHERE media_id=?1 AND size=?2 AND mtime_ns=?3 AND model_rev=?4)",
      {photo.id, photo.size, photo.mtime_ns, kFaceModelRevision});
  if (!stmt) return Err(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  auto v = stmt->column_int64(0);
  if (!v) return Err(std::move(v.error()));
  return *v != 0;
}

// Returns the photo's faces whatever the state of its scan; whether they belong to the present
// file is a separate question for has_current_face_scan. A face without a person is kept by the
// LEFT JOIN, with key and name both absent.
Result<std::vector<SnapshotFaceRow>, DbError> load_snapshot_faces(Connection& conn, std::int64_t media_id) {
  auto stmt = prepare_with_params(conn,
                                  "SELECT p.person_key,p.name,f.x,f.y,f.w,f.h,f.embedding,f.ignored FROM face f"
                                  " LEFT JOIN person p ON p.id=f.person_id WHERE f.media_id=?1 ORDER BY f.id",
                                  {media_id});
  if (!stmt) return Err(std::move(stmt.error()));
  std::vector<SnapshotFaceRow> faces;
  while (true) {
    auto more = stmt->step();
    if (!more) return Err(std::move(more.error()));
    if (!*more) break;
    SnapshotFaceRow r;
    auto key = stmt->column_optional_text(0);
    if (!key) return Err(std::move(key.error()));
    auto name = stmt->column_optional_text(1);
    if (!name) return Err(std::move(name.error()));
    r.person_key = std::move(*key);
    r.name = std::move(*name);
    for (int i = 0; i < 4; ++i) {
      auto v = stmt->column_double(2 + i);
      if (!v) return Err(std::move(v.error()));
      r.bbox[i] = static_cast<float>(*v);
    }
    auto blob = stmt->column_blob(6);
    if (!blob) return Err(std::move(blob.error()));
    // The decoded vector is kept without a check on its length or content, so no face is dropped
    // because of its embedding.
    r.embedding = embedding_values(*blob);
    auto ignored = stmt->column_int64(7);
    if (!ignored) return Err(std::move(ignored.error()));
    r.ignored = *ignored != 0;
    faces.push_back(std::move(r));
  }
  return faces;
}

Result<std::optional<std::int64_t>, DbError> face_media_id(Connection& conn, std::int64_t face_id) {
  auto stmt = prepare_with_params(conn, "SELECT media_id FROM face WHERE id=?1", {face_id});
  if (!stmt) return Err(std::move(stmt.error()));
  return read_next_int64(*stmt);
}

ScannedPhotoListing::ScannedPhotoListing(Statement stmt) : stmt_(std::move(stmt)) {}

Result<ScannedPhotoListing, DbError> ScannedPhotoListing::open(Connection& conn) {
  // Size and time come from the scan's row and not from the media row. Ordering by folder first
  // keeps each folder's photos together, so a caller can finish one folder before the next begins.
  auto stmt = conn.prepare(std::string("SELECT m.id,fd.path,m.filename,s.size,s.mtime_ns FROM media m"
                                       " JOIN folder fd ON fd.id=m.folder_id") +
                           face_sql::current_scan_join() + " WHERE fd.managed=1 ORDER BY fd.id,m.id");
  if (!stmt) return Err(std::move(stmt.error()));
  return ScannedPhotoListing(std::move(*stmt));
}

Result<std::optional<ScannedPhotoRow>, DbError> ScannedPhotoListing::next() {
  auto more = stmt_.step();
  if (!more) return Err(std::move(more.error()));
  if (!*more) return std::optional<ScannedPhotoRow>();
  auto id = stmt_.column_int64(0);
  if (!id) return Err(std::move(id.error()));
  auto path = stmt_.column_text(1);
  if (!path) return Err(std::move(path.error()));
  auto name = stmt_.column_text(2);
  if (!name) return Err(std::move(name.error()));
  // The offset of 1 steps over m.id, so that path, name, size and time line up in the order
  // load_face_photo selects them from column 0.
  auto photo = face_photo_from_row(stmt_, *id, 1);
  if (!photo) return Err(std::move(photo.error()));
  return std::optional<ScannedPhotoRow>(ScannedPhotoRow{std::move(*path), std::move(*name), std::move(*photo)});
}

Status<DbError> delete_photo_face_rows(Connection& conn, std::int64_t media_id) {
  // The loop stops at the first failure and the deletes before it stand unless the caller rolls
  // back. Removing the face_scan row makes has_current_face_scan answer false for the photo. No
  // statement here targets person rows, so a person may be left without faces.
  for (const char* sql : {"DELETE FROM face WHERE media_id=?1", "DELETE FROM face_scan WHERE media_id=?1",
                          "DELETE FROM face_scan_error WHERE media_id=?1"}) {
    TRY_DB(DbError, run_with_params(conn, sql, {media_id}));
  }
  return {};
}

Result<std::int64_t, DbError> upsert_person_by_key(Connection& conn, const std::string& person_key,
                                                   const std::optional<std::string>& name) {
  // COALESCE lets a given name replace the stored one but keeps the stored one when none is given:
  // 'A' with no name stays 'A', and 'A' with 'B' becomes 'B'.
  TRY_DB(DbError, run_with_params(conn,
                                  "INSERT INTO person(person_key,name) VALUES(?1,?2) ON CONFLICT(person_key)"
                                  " DO UPDATE SET name=COALESCE(excluded.name,person.name)",
                                  {person_key, name}));
  // The id is looked up by key because an upsert that took the update path inserts nothing, and
  // SQLite's last inserted row id would then belong to some earlier insert.
  auto read = prepare_with_params(conn, "SELECT id FROM person WHERE person_key=?1", {person_key});
  if (!read) return Err(std::move(read.error()));
  auto row = read->step();
  if (!row) return Err(std::move(row.error()));
  // The key was written just above, so a missing row is an error here and not an empty result;
  // callers get a plain id.
  if (!*row) return Err(no_row_error());
  auto id = read->column_int64(0);
  if (!id) return Err(std::move(id.error()));
  return *id;
}

}  // namespace torvel
