/*
 * Builds a people panel's rows: persons with their counts, pages of faces, and a suggested named
 * person for faces that lack one. The two listings share the scan join and the visibility
 * condition, so they agree on which faces count. Suggestions are a second pass over rows already
 * fetched: one query gathers the named persons' embeddings into centroids in memory, then a
 * statement rerun for each open row fetches that face's embedding to score it. Nothing is written
 * to the database; suggestions live in the caller's rows.
 */
#include "library/faces/face_listings.h"

#include <sqlite3.h>

#include <cmath>
#include <map>

#include "library/faces/face_sql.h"
#include "library/faces/face_vectors.h"
#include "library/db/try_db.h"
#include "library/db/visible_media.h"

namespace torvel {
namespace {

using namespace face_sql;

// Starts with a space so it can follow a select list directly. The statements built on it rely on
// the aliases f, m and fd, and on s from the scan join.
const std::string kVisibleFrom =
    std::string(" FROM face f JOIN media m ON m.id=f.media_id JOIN folder fd ON fd.id=m.folder_id") +
    current_scan_join();
// Carries its own leading space, so the statements end in a bare WHERE or AND before it.
const std::string kVisibleWhere = " " + visible_media::condition("fd");

// Reads a count that must fit 32 unsigned bits: 4294967295 passes, while 4294967296 would become 0
// in the cast and is reported as an error naming the column.
Result<std::uint32_t, DbError> count_column(const Statement& stmt, int i) {
  auto v = stmt.column_int64(i);
  if (!v) return Err(std::move(v.error()));
  if (*v < 0 || *v > 4294967295)
    return Err(DbError::sqlite(SQLITE_RANGE, "Integral value out of range at column " + std::to_string(i)));
  return static_cast<std::uint32_t>(*v);
}

// While rows are read, `sum` holds the running total of `count` embeddings; afterwards the same
// vector is turned in place into the normalised mean.
struct Centroid {
  std::string name;
  std::vector<float> sum;
  std::uint64_t count = 0;
};

}  // namespace

Result<std::vector<std::int64_t>, DbError> query_person_media(Connection& conn, std::int64_t person_id) {
  auto stmt = conn.prepare("SELECT DISTINCT media_id FROM face WHERE person_id=?1");
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_int64(1, person_id); !bound) return Err(std::move(bound.error()));
  return read_int64_column(*stmt);
}

float face_similarity_threshold(std::uint8_t percent) {
  // The clamp comes first, so the result stays between about 0.3 and 0.6: 0 gives 0.3, 50 gives
  // 0.45, and both 100 and 255 give 0.6.
  return static_cast<float>(std::min<std::uint8_t>(percent, 100)) / 100.0f * 0.3f + 0.3f;
}

Result<std::vector<PersonRow>, DbError> query_people(Connection& conn) {
  // Ignored faces are left out inside the aggregates and not by WHERE, so a person whose visible
  // faces are all ignored is still listed, with counts of 0. With visible faces 4 (ignored), 7 and
  // 9, the last two in one photo, the row has 2 faces, 1 photo and representative 7.
  auto stmt = conn.prepare(
      "SELECT p.id,p.name,SUM(CASE WHEN f.ignored=0 THEN 1 ELSE 0 END),"
      "COUNT(DISTINCT CASE WHEN f.ignored=0 THEN f.media_id END),MIN(CASE WHEN f.ignored=0 THEN f.id END)"
      " FROM person p JOIN face f ON f.person_id=p.id JOIN media m ON m.id=f.media_id JOIN folder fd ON fd.id=m.folder_id" +
      current_scan_join() + " WHERE" + kVisibleWhere +
      " GROUP BY p.id ORDER BY p.name IS NULL DESC, p.name, p.id");
  if (!stmt) return Err(std::move(stmt.error()));
  std::vector<PersonRow> rows;
  while (true) {
    auto more = stmt->step();
    if (!more) return Err(std::move(more.error()));
    if (!*more) break;
    PersonRow r;
    auto id = stmt->column_int64(0);
    if (!id) return Err(std::move(id.error()));
    r.id = *id;
    auto name = stmt->column_optional_text(1);
    if (!name) return Err(std::move(name.error()));
    r.name = std::move(*name);
    auto faces = count_column(*stmt, 2);
    if (!faces) return Err(std::move(faces.error()));
    auto photos = count_column(*stmt, 3);
    if (!photos) return Err(std::move(photos.error()));
    r.face_count = *faces;
    r.photo_count = *photos;
    // MIN skips NULLs and gives NULL when no face is left, so a person with just ignored faces has
    // no representative.
    auto rep = stmt->column_optional_int64(4);
    if (!rep) return Err(std::move(rep.error()));
    r.representative_face_id = *rep;
    rows.push_back(std::move(r));
  }
  return rows;
}

Result<std::vector<FaceRow>, DbError> query_faces(Connection& conn, std::optional<std::int64_t> person,
                                                  bool include_ignored, std::uint32_t limit,
                                                  std::uint32_t offset) {
  // The LEFT JOIN keeps faces without a person, whose name then reads as absent. The fixed order
  // by face id is what makes LIMIT and OFFSET usable as pages: limit 50 with offset 100 gives the
  // 101st to 150th match.
  auto stmt = conn.prepare("SELECT f.id,f.media_id,f.person_id,p.name,f.x,f.y,f.w,f.h,f.ignored" + kVisibleFrom +
                           " LEFT JOIN person p ON p.id=f.person_id WHERE" + kVisibleWhere +
                           " AND (?1 IS NULL OR (?1=0 AND f.person_id IS NULL) OR f.person_id = ?1)"
                           " AND (?2 OR f.ignored = 0) ORDER BY f.id LIMIT ?3 OFFSET ?4");
  if (!stmt) return Err(std::move(stmt.error()));
  TRY_DB(DbError, stmt->bind_optional_int64(1, person));
  TRY_DB(DbError, stmt->bind_int64(2, include_ignored ? 1 : 0));
  TRY_DB(DbError, stmt->bind_int64(3, limit));
  TRY_DB(DbError, stmt->bind_int64(4, offset));
  std::vector<FaceRow> rows;
  while (true) {
    auto more = stmt->step();
    if (!more) return Err(std::move(more.error()));
    if (!*more) break;
    FaceRow r;
    auto id = stmt->column_int64(0);
    auto media = stmt->column_int64(1);
    auto pid = stmt->column_optional_int64(2);
    auto pname = stmt->column_optional_text(3);
    if (!id) return Err(std::move(id.error()));
    if (!media) return Err(std::move(media.error()));
    if (!pid) return Err(std::move(pid.error()));
    if (!pname) return Err(std::move(pname.error()));
    r.id = *id;
    r.media_id = *media;
    r.person_id = *pid;
    r.person_name = std::move(*pname);
    for (int i = 0; i < 4; ++i) {
      auto v = stmt->column_double(4 + i);
      if (!v) return Err(std::move(v.error()));
      r.bbox[static_cast<std::size_t>(i)] = static_cast<float>(*v);
    }
    auto ignored = stmt->column_int64(8);
    if (!ignored) return Err(std::move(ignored.error()));
    r.ignored = *ignored != 0;
    rows.push_back(std::move(r));
  }
  return rows;
}

Status<DbError> attach_face_suggestions(Connection& conn, std::vector<FaceRow>& rows, bool enabled,
                                        float threshold) {
  // Old suggestions are cleared before the early returns, so switching the option off also empties
  // rows filled by an earlier call. If a query fails partway, rows already handled keep their new
  // suggestion and the rest have none.
  for (FaceRow& r : rows) {
    r.suggested_person_id.reset();
    r.suggested_person_name.reset();
  }
  if (!enabled || !std::isfinite(threshold)) return Status<DbError>{};
  // Saves reading the named persons' embeddings when no row could take a suggestion. A face
  // assigned to an unnamed person still counts as open, because the test is on the name and not on
  // the person id.
  const bool any =
      std::any_of(rows.begin(), rows.end(), [](const FaceRow& r) { return !r.ignored && !r.person_name; });
  if (!any) return Status<DbError>{};

  std::map<std::int64_t, Centroid> centroids;
  {
    auto stmt = conn.prepare(
        "SELECT p.id,p.name,f.embedding" + kVisibleFrom +
        " JOIN person p ON p.id=f.person_id WHERE f.ignored=0 AND p.name IS NOT NULL AND s.model_rev=?1 AND" +
        kVisibleWhere);
    if (!stmt) return Err(std::move(stmt.error()));
    TRY_DB(DbError, stmt->bind_int64(1, kFaceModelRevision));
    while (true) {
      auto more = stmt->step();
      if (!more) return Err(std::move(more.error()));
      if (!*more) break;
      auto id = stmt->column_int64(0);
      auto name = stmt->column_text(1);
      auto blob = stmt->column_blob(2);
      if (!id) return Err(std::move(id.error()));
      if (!name) return Err(std::move(name.error()));
      if (!blob) return Err(std::move(blob.error()));
      const std::vector<float> v = embedding_values(*blob);
      // Skipping before the map is touched means a person with no usable embedding gets no
      // centroid and cannot be suggested.
      if (!usable_embedding(v)) continue;
      auto [at, fresh] = centroids.try_emplace(*id);
      // The first usable embedding read for a person sets the vector length. After one of 4
      // values, one of 3 is left out of both the sum and the count, which keeps the mean correct.
      if (fresh) {
        at->second.name = std::move(*name);
        at->second.sum.assign(v.size(), 0.0f);
      }
      if (at->second.sum.size() != v.size()) continue;
      for (std::size_t i = 0; i < v.size(); ++i) at->second.sum[i] += v[i];
      at->second.count += 1;
    }
  }
  for (auto& [id, c] : centroids) {
    if (c.count == 0) continue;
    const float n = static_cast<float>(c.count);
    // Mean first, then unit length: a sum of (6, 8) over 2 faces becomes (3, 4), whose norm is 5,
    // and ends as (0.6, 0.8).
    for (float& v : c.sum) v /= n;
    float squares = 0.0f;
    for (float v : c.sum) squares += v * v;
    const float norm = std::sqrt(squares);
    // A mean too close to zero, or one that overflowed, is left undivided; a score that comes out
    // non-finite from it is dropped in the comparison below.
    if (norm > kFaceEpsilon && std::isfinite(norm)) {
      for (float& v : c.sum) v /= norm;
    }
  }
  // Asks for the same model revision as the centroids, so both sides of a score come from one
  // model.
  auto face = conn.prepare("SELECT f.embedding" + kVisibleFrom +
                           " WHERE f.id=?1 AND f.ignored=0 AND s.model_rev=?2 AND" + kVisibleWhere);
  if (!face) return Err(std::move(face.error()));
  for (FaceRow& r : rows) {
    if (r.ignored || r.person_name) continue;
    // SQLite rejects new bindings on a statement that has been stepped and not reset, so the reset
    // has to come before the binds.
    face->reset();
    TRY_DB(DbError, face->bind_int64(1, r.id));
    TRY_DB(DbError, face->bind_int64(2, kFaceModelRevision));
    auto row = face->step();
    if (!row) return Err(std::move(row.error()));
    // A face that is gone, ignored, no longer visible or scanned by another model revision simply
    // stays without a suggestion.
    if (!*row) continue;
    auto blob = face->column_blob(0);
    if (!blob) return Err(std::move(blob.error()));
    const std::vector<float> v = embedding_values(*blob);
    if (v.empty()) continue;
    const Centroid* best = nullptr;
    std::int64_t best_id = 0;
    float best_score = 0.0f;
    for (const auto& [id, c] : centroids) {  // ascending id: a tie keeps the smaller
      if (c.count == 0 || c.sum.size() != v.size()) continue;
      float s = 0.0f;
      // The score is the dot product: against the centroid (0.6, 0.8), a face of (0.6, 0.8) scores
      // 1 and one of (0.8, -0.6) scores 0.
      for (std::size_t i = 0; i < v.size(); ++i) s += v[i] * c.sum[i];
      if (!std::isfinite(s) || !(s >= threshold)) continue;
      // The null test admits the first match whatever its sign: with a threshold of -0.5, a score
      // of -0.2 is taken although `best_score` starts at 0.
      if (best == nullptr || s > best_score) {
        best = &c;
        best_id = id;
        best_score = s;
      }
    }
    if (best != nullptr) {
      r.suggested_person_id = best_id;
      r.suggested_person_name = best->name;
    }
  }
  return Status<DbError>{};
}

}  // namespace torvel
