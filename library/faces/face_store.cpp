// The storing of one analysed photo and the person embeddings it keeps current. The old faces of a
// photo are deleted before its new ones are matched, so a re-analysed photo never attracts its own
// earlier faces; the candidate rule excludes every person with a face in the photo, so two faces of
// one photo never join one unnamed person, including a person the first of them founded.
#include "library/faces/face_store.h"

#include <sqlite3.h>

#include <cmath>
#include <set>

#include "library/faces/face_sql.h"
#include "library/faces/face_vectors.h"
#include "library/db/bound_statement.h"
#include "library/db/file_version_sql.h"
#include "library/db/try_db.h"
#include "library/db/visible_media.h"

namespace torvel {
namespace {

using namespace face_sql;

// Begins with AND, so it can only follow an existing WHERE condition, and the statement around it
// must have joined the folder as `fd`.
std::string visible_face_where() { return " AND " + visible_media::condition("fd"); }

// Reads the embeddings rebuild_person_embedding averages. A face that is ignored, in a photo that
// is not visible, or without a current scan is left out, so it has no weight in its person's
// embedding although its row still names that person.
Result<std::vector<std::vector<float>>, DbError> visible_embeddings(Connection& conn, std::int64_t person_id) {
  auto stmt =
      conn.prepare_cached(std::string("SELECT f.embedding FROM face f JOIN media m ON m.id=f.media_id"
                                      " JOIN folder fd ON fd.id=m.folder_id") +
                          current_scan_join() + " WHERE f.person_id=?1 AND f.ignored=0" + visible_face_where());
  if (!stmt) return Err(std::move(stmt.error()));
  TRY_DB(DbError, stmt->bind_int64(1, person_id));
  std::vector<std::vector<float>> rows;
  while (true) {
    auto more = stmt->step();
    if (!more) return Err(std::move(more.error()));
    if (!*more) break;
    auto blob = stmt->column_blob(0);
    if (!blob) return Err(std::move(blob.error()));
    rows.push_back(embedding_values(*blob));
  }
  return rows;
}

}  // namespace

// Shared by the reads here and in people_edits.cpp that need exactly one row, so a missing face or
// person embedding fails with the same code and text everywhere.
DbError no_row_error() { return DbError::sqlite(SQLITE_NOTFOUND, "Query returned no rows"); }

// Folds one face into the stored mean without reading the person's other faces. The stored vector
// has been normalised, so multiplying it by the count gives the earlier faces their weight back:
// with count 3, old (1, 0) and face (0, 1) the sum is (3, 1), stored as about (0.949, 0.316) with
// count 4.
Status<DbError> update_person_embedding(Connection& conn, std::int64_t person_id, const std::vector<float>& face) {
  auto read = conn.prepare_cached("SELECT embedding,sample_count FROM person_embedding WHERE person_id=?1");
  if (!read) return Err(std::move(read.error()));
  TRY_DB(DbError, read->bind_int64(1, person_id));
  auto row = read->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return Err(no_row_error());
  auto blob = read->column_blob(0);
  if (!blob) return Err(std::move(blob.error()));
  auto count = read->column_int64(1);
  if (!count) return Err(std::move(count.error()));
  const std::vector<float> old = embedding_values(*blob);
  const float n = static_cast<float>(*count);
  std::vector<float> next(std::min(old.size(), face.size()));
  for (std::size_t i = 0; i < next.size(); ++i) next[i] = old[i] * n + face[i];
  normalize_face_embedding(next);
  // Both columns are already copied into `old` and `n`, so the read statement can be let go before
  // the row it stands on is updated.
  read = {};
  auto write = conn.prepare_cached(
      "UPDATE person_embedding SET embedding=?2,sample_count=sample_count+1 WHERE person_id=?1");
  if (!write) return Err(std::move(write.error()));
  TRY_DB(DbError, write->bind_int64(1, person_id));
  TRY_DB(DbError, write->bind_blob(2, embedding_blob(next)));
  return write->run();
}

// A plain INSERT: a person who already has an embedding row makes it fail on the unique person_id
// instead of being overwritten. The blob is stored as given, without normalising, so the scores of
// best_person_match are cosines only if the face was normalised before.
Status<DbError> insert_first_person_embedding(Connection& conn, std::int64_t person_id,
                                              const std::vector<std::uint8_t>& blob) {
  auto first =
      conn.prepare_cached("INSERT INTO person_embedding(person_id,embedding,sample_count) VALUES(?1,?2,1)");
  if (!first) return Err(std::move(first.error()));
  TRY_DB(DbError, first->bind_int64(1, person_id));
  TRY_DB(DbError, first->bind_blob(2, blob));
  return first->run();
}

// Adds up the raw face vectors with equal weight and normalises once, while
// update_person_embedding normalises after each face. The two can therefore differ: for (1, 0),
// (0, 1), (1, 0) this gives about (0.894, 0.447), the step by step way about (0.863, 0.505).
Status<DbError> rebuild_person_embedding(Connection& conn, std::int64_t person_id) {
  auto rows = visible_embeddings(conn, person_id);
  if (!rows) return Err(std::move(rows.error()));
  // Without an embedding row the person drops out of best_person_match, which joins on it, so
  // update_person_embedding is not reached for a person whose row is gone.
  if (rows->empty()) return run_with_params(conn, "DELETE FROM person_embedding WHERE person_id=?1", {person_id});
  std::vector<float> sum((*rows)[0].size(), 0.0f);
  for (const std::vector<float>& v : *rows) {
    // Faces of another length do not fail the rebuild: a shorter one adds to the leading values
    // only, and the surplus of a longer one is dropped.
    const std::size_t n = std::min(sum.size(), v.size());
    for (std::size_t i = 0; i < n; ++i) sum[i] += v[i];
  }
  normalize_face_embedding(sum);
  // Sets the count to the number of faces just summed instead of adding to it, so later updates
  // weigh the mean by the faces that really made it.
  auto stmt = conn.prepare_cached(
      "INSERT INTO person_embedding(person_id,embedding,sample_count) VALUES(?1,?2,?3) ON CONFLICT(person_id)"
      " DO UPDATE SET embedding=excluded.embedding,sample_count=excluded.sample_count");
  if (!stmt) return Err(std::move(stmt.error()));
  TRY_DB(DbError, stmt->bind_int64(1, person_id));
  TRY_DB(DbError, stmt->bind_blob(2, embedding_blob(sum)));
  TRY_DB(DbError, stmt->bind_int64(3, static_cast<std::int64_t>(rows->size())));
  return stmt->run();
}

Status<DbError> rebuild_all_person_embeddings(Connection& conn) {
  return with_transaction(conn, TransactionMode::Immediate, [&]() -> Status<DbError> {
    // The ids are collected and the SELECT is closed by the inner scope before the first rebuild
    // writes. Persons without any counting face are visited too, which removes a leftover
    // embedding row.
    std::vector<std::int64_t> ids;
    {
      auto stmt = conn.prepare_cached("SELECT id FROM person");
      if (!stmt) return Err(std::move(stmt.error()));
      auto read = read_int64_column(*stmt);
      if (!read) return Err(std::move(read.error()));
      ids = std::move(*read);
    }
    for (std::int64_t id : ids) TRY_DB(DbError, rebuild_person_embedding(conn, id));
    return Status<DbError>{};
  });
}

// Scans every eligible person and keeps the highest dot product; no threshold is applied here, so
// the caller must compare the score itself. No eligible person gives an empty optional, not an
// error.
Result<std::optional<std::pair<std::int64_t, float>>, DbError> best_person_match(
    Connection& conn, const std::vector<float>& embedding, std::int64_t media_id, bool named) {
  // The flag ?2 picks one of two candidate sets, and ?3 matters only for unnamed persons. Their
  // exclusion looks at any face in the photo, ignored ones included, whereas the first EXISTS
  // demands a face that counts.
  auto stmt = conn.prepare_cached(
      std::string(
          "SELECT p.id,e.embedding FROM person p JOIN person_embedding e ON e.person_id=p.id"
          " WHERE length(e.embedding)=?1"
          " AND EXISTS(SELECT 1 FROM face f JOIN media m ON m.id=f.media_id JOIN folder fd ON fd.id=m.folder_id") +
      current_scan_join() + " WHERE f.person_id=p.id AND f.ignored=0" + visible_face_where() +
      ") AND ((?2=1 AND p.name IS NOT NULL) OR (?2=0 AND p.name IS NULL"
      " AND NOT EXISTS(SELECT 1 FROM face f WHERE f.person_id=p.id AND f.media_id=?3)))"
      " ORDER BY p.id");
  if (!stmt) return Err(std::move(stmt.error()));
  // The blob length is in bytes with four per float, so an embedding of 128 values matches only
  // blobs of 512 bytes. This keeps embedding_dot from comparing vectors of different lengths over
  // their common part.
  TRY_DB(DbError, stmt->bind_int64(1, static_cast<std::int64_t>(embedding.size() * 4)));
  TRY_DB(DbError, stmt->bind_int64(2, named ? 1 : 0));
  TRY_DB(DbError, stmt->bind_int64(3, media_id));
  std::optional<std::pair<std::int64_t, float>> best;
  while (true) {
    auto more = stmt->step();
    if (!more) return Err(std::move(more.error()));
    if (!*more) break;
    auto id = stmt->column_int64(0);
    if (!id) return Err(std::move(id.error()));
    auto blob = stmt->column_blob(1);
    if (!blob) return Err(std::move(blob.error()));
    const float score = embedding_dot(embedding, embedding_values(*blob));
    // Rows come by id, so a tie goes to the smaller id.
    if (!best || score > best->second) best = std::pair{*id, score};
  }
  return best;
}

// Writes the row only; the person's embedding is left to the caller, which must update or rebuild
// it if the face is to count there.
Status<DbError> insert_face_row(Connection& conn, const FaceRowInput& face) {
  auto insert = conn.prepare_cached(
      "INSERT INTO face(media_id,person_id,suggested_person_id,x,y,w,h,embedding,ignored)"
      " VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)");
  if (!insert) return Err(std::move(insert.error()));
  TRY_DB(DbError, insert->bind_int64(1, face.media_id));
  TRY_DB(DbError, insert->bind_optional_int64(2, face.person_id));
  TRY_DB(DbError, insert->bind_optional_int64(3, face.suggested_person_id));
  TRY_DB(DbError, insert->bind_double(4, face.x));
  TRY_DB(DbError, insert->bind_double(5, face.y));
  TRY_DB(DbError, insert->bind_double(6, face.w));
  TRY_DB(DbError, insert->bind_double(7, face.h));
  TRY_DB(DbError, insert->bind_blob(8, face.embedding));
  TRY_DB(DbError, insert->bind_int64(9, face.ignored ? 1 : 0));
  return insert->run();
}

// Records the size and time `photo` was read with, not those of the file now. If the file's
// version changed during the analysis, the scan is not current and the photo is offered again.
// There is no conflict clause, so an earlier scan row has to be deleted first.
Status<DbError> insert_face_scan_row(Connection& conn, const FacePhoto& photo, std::int64_t detected) {
  auto scan = conn.prepare_cached(
      "INSERT INTO face_scan(media_id,size,mtime_ns,detected,model_rev) VALUES(?1,?2,?3,?4,?5)");
  if (!scan) return Err(std::move(scan.error()));
  TRY_DB(DbError, scan->bind_int64(1, photo.id));
  TRY_DB(DbError, scan->bind_int64(2, photo.size));
  TRY_DB(DbError, scan->bind_int64(3, photo.mtime_ns));
  TRY_DB(DbError, scan->bind_int64(4, detected));
  TRY_DB(DbError, scan->bind_int64(5, kFaceModelRevision));
  return scan->run();
}

// Clears the photo's old state, then places the faces one by one in the given order. The order
// matters, since each placed face changes the person embeddings the next one is compared with.
// Deleted rows take their person assignments and ignored flags with them; the new rows start
// unignored and belong to unnamed persons.
Status<DbError> save_face_scan_result(Connection& conn, const FacePhoto& photo,
                                      const std::vector<StoredFaceInput>& faces, float group_similarity,
                                      std::optional<float> suggestion_similarity) {
  return with_transaction(conn, TransactionMode::Immediate, [&]() -> Status<DbError> {
    // Has to be read before the faces are deleted, because afterwards nothing tells which persons
    // lost a face.
    std::vector<std::int64_t> previous;
    {
      auto stmt =
          conn.prepare_cached("SELECT DISTINCT person_id FROM face WHERE media_id=?1 AND person_id IS NOT NULL");
      if (!stmt) return Err(std::move(stmt.error()));
      TRY_DB(DbError, stmt->bind_int64(1, photo.id));
      auto read = read_int64_column(*stmt);
      if (!read) return Err(std::move(read.error()));
      previous = std::move(*read);
    }
    TRY_DB(DbError, run_with_params(conn, "DELETE FROM face WHERE media_id = ?1", {photo.id}));
    // Runs after the delete so that the rebuilt means no longer contain the old faces. A person
    // left without counting faces loses the embedding and cannot be matched below.
    for (std::int64_t id : previous) TRY_DB(DbError, rebuild_person_embedding(conn, id));
    TRY_DB(DbError, run_with_params(conn, "DELETE FROM face_scan WHERE media_id = ?1", {photo.id}));
    TRY_DB(DbError, run_with_params(conn, "DELETE FROM face_scan_error WHERE media_id = ?1", {photo.id}));
    for (const StoredFaceInput& face : faces) {
      if (!usable_embedding(face.embedding)) continue;
      auto match = best_person_match(conn, face.embedding, photo.id, false);
      if (!match) return Err(std::move(match.error()));
      std::int64_t person = 0;
      const std::vector<std::uint8_t> blob = embedding_blob(face.embedding);
      // A score equal to the threshold joins: at 0.5 a score of 0.5 joins the person and 0.49
      // founds a new one.
      if (*match && (*match)->second >= group_similarity) {
        person = (*match)->first;
        // A rebuild would not do here: it reads the face table, and this face is inserted only
        // further down.
        TRY_DB(DbError, update_person_embedding(conn, person, face.embedding));
      } else {
        auto insert = conn.prepare_cached("INSERT INTO person(person_key,name) VALUES(?1,NULL)");
        if (!insert) return Err(std::move(insert.error()));
        TRY_DB(DbError, insert->bind_text(1, new_person_key()));
        TRY_DB(DbError, insert->run());
        // Must be read before any other insert on this connection, since the next one replaces the
        // value.
        person = conn.last_insert_rowid();
        TRY_DB(DbError, insert_first_person_embedding(conn, person, blob));
      }
      std::optional<std::int64_t> suggestion;
      // The suggestion is only stored with the face. It neither changes the person chosen above
      // nor touches the named person's embedding.
      if (suggestion_similarity) {
        auto named = best_person_match(conn, face.embedding, photo.id, true);
        if (!named) return Err(std::move(named.error()));
        if (*named && (*named)->second >= *suggestion_similarity) suggestion = (*named)->first;
      }
      TRY_DB(DbError, insert_face_row(conn, {.media_id = photo.id,
                                             .person_id = person,
                                             .suggested_person_id = suggestion,
                                             .x = face.x,
                                             .y = face.y,
                                             .w = face.w,
                                             .h = face.h,
                                             .embedding = blob}));
    }
    // Written even when no face was found, so that next_unscanned_photo does not offer the photo
    // again. With three faces of which one has an unusable embedding, two rows are stored and
    // `detected` is 3.
    return insert_face_scan_row(conn, photo, static_cast<std::int64_t>(faces.size()));
  });
}

// The four columns must stand in the fixed order path, name, size, time from `first` on. A slash
// is added only where needed: "/pics" and "a.jpg" give "/pics/a.jpg", while "/" and "a.jpg" give
// "/a.jpg".
Result<FacePhoto, DbError> face_photo_from_row(const Statement& stmt, std::int64_t id, int first) {
  auto folder = stmt.column_text(first);
  auto name = stmt.column_text(first + 1);
  auto size = stmt.column_int64(first + 2);
  auto mtime = stmt.column_int64(first + 3);
  if (!folder) return Err(std::move(folder.error()));
  if (!name) return Err(std::move(name.error()));
  if (!size) return Err(std::move(size.error()));
  if (!mtime) return Err(std::move(mtime.error()));
  std::string path = std::move(*folder);
  if (path.empty() || path.back() != '/') path += '/';
  return FacePhoto{id, path + *name, *size, *mtime};
}

// An error row holds a photo back only while it matches the file's current version, so a changed
// file is tried again by itself. SQLite takes a negative limit as no limit.
Result<std::vector<FacePhoto>, DbError> next_unscanned_photo(Connection& conn, std::int32_t limit) {
  static const std::string sql =
      "SELECT m.id, fd.path, m.filename, m.size, " TORVEL_FILE_VERSION_SQL
      " FROM media m JOIN folder fd ON fd.id=m.folder_id"
      " WHERE fd.managed = 1 AND m.kind = 0 AND m.duplicate_of IS NULL"
      " AND NOT EXISTS(SELECT 1 FROM face_scan s WHERE s.media_id=m.id AND " +
      current_face_scan_condition("s") +
      ")"
      " AND NOT EXISTS(SELECT 1 FROM face_scan_error e WHERE e.media_id=m.id AND " TORVEL_CURRENT_VERSION_SQL("e")
      ")"
      " ORDER BY fd.sort_key, m.taken_at LIMIT ?1";
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return Err(std::move(stmt.error()));
  TRY_DB(DbError, stmt->bind_int64(1, limit));
  std::vector<FacePhoto> photos;
  while (true) {
    auto more = stmt->step();
    if (!more) return Err(std::move(more.error()));
    if (!*more) break;
    auto id = stmt->column_int64(0);
    if (!id) return Err(std::move(id.error()));
    auto photo = face_photo_from_row(*stmt, *id, 1);
    if (!photo) return Err(std::move(photo.error()));
    photos.push_back(std::move(*photo));
  }
  return photos;
}

// Keeps one error row per photo, the latest failure replacing the earlier one. Faces and scan rows
// of the photo stay untouched.
Status<DbError> record_face_scan_error(Connection& conn, const FacePhoto& photo, const std::string& message) {
  auto stmt = conn.prepare_cached(
      "INSERT INTO face_scan_error(media_id,size,mtime_ns,message) VALUES(?1,?2,?3,?4) ON CONFLICT(media_id)"
      " DO UPDATE SET size=excluded.size,mtime_ns=excluded.mtime_ns,message=excluded.message");
  if (!stmt) return Err(std::move(stmt.error()));
  TRY_DB(DbError, stmt->bind_int64(1, photo.id));
  TRY_DB(DbError, stmt->bind_int64(2, photo.size));
  TRY_DB(DbError, stmt->bind_int64(3, photo.mtime_ns));
  TRY_DB(DbError, stmt->bind_text(4, message));
  return stmt->run();
}

// Makes the failed photos eligible for next_unscanned_photo again, whatever their version.
Status<DbError> clear_face_scan_errors(Connection& conn) {
  return conn.execute_batch("DELETE FROM face_scan_error");
}

// Takes the three counts in one statement, so they describe the same state of the database. The
// outer SELECT has no FROM and thus gives one row even when the tables are empty.
Result<FaceScanCounts, DbError> face_scan_counts(Connection& conn) {
  const std::string visible = visible_face_where();
  auto stmt = conn.prepare_cached(
      "SELECT (SELECT COUNT(*) FROM face_scan s JOIN media m ON m.id=s.media_id JOIN folder fd ON fd.id=m.folder_id"
      " WHERE " +
      current_face_scan_condition("s") + visible +
      "),"
      " (SELECT COUNT(*) FROM media m JOIN folder fd ON fd.id=m.folder_id WHERE m.kind=0" +
      visible +
      "),"
      " (SELECT COUNT(*) FROM face f JOIN media m ON m.id=f.media_id JOIN folder fd ON fd.id=m.folder_id" +
      face_sql::current_scan_join() + " WHERE f.ignored=0" + visible + ")");
  if (!stmt) return Err(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return Err(no_row_error());
  FaceScanCounts counts;
  // The order must follow the three subselects, as column i is stored through pointer i.
  std::uint32_t* fields[] = {&counts.processed, &counts.total, &counts.detected};
  for (int i = 0; i < 3; ++i) {
    auto v = stmt->column_int64(i);
    if (!v) return Err(std::move(v.error()));
    // Checked before the cast, which would otherwise wrap: 4294967296 would become 0.
    if (*v < 0 || *v > 4294967295) return Err(DbError::sqlite(SQLITE_RANGE, "Integral value out of range"));
    *fields[i] = static_cast<std::uint32_t>(*v);
  }
  return counts;
}

}  // namespace torvel
