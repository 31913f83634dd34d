#include "indexer/faces/face_sidecars.h"

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <set>

#include "indexer/files/file_time.h"
#include "library/db/file_version_sql.h"
#include "library/db/open.h"
#include "library/faces/face_sql.h"
#include "library/faces/face_vectors.h"
#include "library/db/try_db.h"

namespace torvel {
namespace {

Result<bool, DbError> has_current_scan(Connection& conn, const FacePhoto& photo) {
  auto stmt = conn.prepare_cached(
      "SELECT EXISTS(SELECT 1 FROM face_scan WHERE media_id=?1 AND size=?2 AND mtime_ns=?3 AND model_rev=?4)");
  if (!stmt) return Err(std::move(stmt.error()));
  TRY_DB(DbError, stmt->bind_int64(1, photo.id));
  TRY_DB(DbError, stmt->bind_int64(2, photo.size));
  TRY_DB(DbError, stmt->bind_int64(3, photo.mtime_ns));
  TRY_DB(DbError, stmt->bind_int64(4, 1));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  auto v = stmt->column_int64(0);
  if (!v) return Err(std::move(v.error()));
  return *v != 0;
}

// Whether the file at `path` is still the version (size, time) the catalogue holds.
bool file_has_version(const std::string& path, std::int64_t size, std::int64_t mtime_ns) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return st.st_size == size && file_times_from_ticks(ticks_from_timespec(st.st_mtim)).mtime_ns == mtime_ns;
}

}  // namespace

Result<std::optional<FacePhoto>, DbError> load_face_photo(Connection& conn, std::int64_t media_id) {
  auto stmt = conn.prepare_cached("SELECT fd.path,m.filename,m.size," TORVEL_FILE_VERSION_SQL
                                  " FROM media m"
                                  " JOIN folder fd ON fd.id=m.folder_id WHERE m.id=?1");
  if (!stmt) return Err(std::move(stmt.error()));
  TRY_DB(DbError, stmt->bind_int64(1, media_id));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<FacePhoto>();
  auto photo = face_photo_from_row(*stmt, media_id, 0);
  if (!photo) return Err(std::move(photo.error()));
  return std::optional<FacePhoto>(std::move(*photo));
}

Result<std::vector<FaceRecord>, DbError> load_face_records(Connection& conn, std::int64_t media_id) {
  auto stmt = conn.prepare_cached(
      "SELECT p.person_key,p.name,f.x,f.y,f.w,f.h,f.embedding,f.ignored FROM face f"
      " LEFT JOIN person p ON p.id=f.person_id WHERE f.media_id=?1 ORDER BY f.id");
  if (!stmt) return Err(std::move(stmt.error()));
  TRY_DB(DbError, stmt->bind_int64(1, media_id));
  std::vector<FaceRecord> records;
  while (true) {
    auto more = stmt->step();
    if (!more) return Err(std::move(more.error()));
    if (!*more) break;
    FaceRecord r;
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
    r.embedding = embedding_values(*blob);
    auto ignored = stmt->column_int64(7);
    if (!ignored) return Err(std::move(ignored.error()));
    r.ignored = *ignored != 0;
    records.push_back(std::move(r));
  }
  return records;
}

Status<std::string> save_face_sidecars(const std::filesystem::path& library_db,
                                       const std::vector<std::int64_t>& media_ids) {
  auto conn = open_library_db_readonly(library_db);
  if (!conn) return Err(conn.error().text());
  // Folders in first-seen order, each with its files in the order of the ids.
  std::vector<std::pair<std::filesystem::path, std::vector<std::pair<std::string, FaceScan>>>> folders;
  for (std::int64_t id : media_ids) {
    auto photo = load_face_photo(*conn, id);
    if (!photo) return Err(photo.error().text());
    if (!*photo) continue;
    auto current = has_current_scan(*conn, **photo);
    if (!current) return Err(current.error().text());
    if (!*current) continue;
    const std::filesystem::path path((*photo)->path);
    if (!path.has_parent_path() || !path.has_filename()) continue;
    auto records = load_face_records(*conn, id);
    if (!records) return Err(records.error().text());
    FaceScan scan{(*photo)->size, (*photo)->mtime_ns, 1, std::move(*records)};
    const std::filesystem::path folder = path.parent_path();
    auto at = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
    if (at == folders.end()) {
      folders.push_back({folder, {}});
      at = std::prev(folders.end());
    }
    at->second.push_back({path.filename().string(), std::move(scan)});
  }
  conn = {};
  for (const auto& [folder, scans] : folders) {
    auto written = write_sidecar_face_scan(folder.string(), scans);
    if (!written) return Err(written.error().text);
  }
  return Ok();
}

Result<std::vector<std::vector<std::int64_t>>, std::string> face_sidecars_out_of_step(
    const std::filesystem::path& library_db) {
  auto conn = open_library_db_readonly(library_db);
  if (!conn) return Err(conn.error().text());
  auto stmt = conn->prepare(std::string("SELECT m.id,fd.path,m.filename,s.size,s.mtime_ns FROM media m"
                                        " JOIN folder fd ON fd.id=m.folder_id") +
                            face_sql::current_scan_join() + " WHERE fd.managed=1 ORDER BY fd.id,m.id");
  if (!stmt) return Err(stmt.error().text());
  std::vector<std::vector<std::int64_t>> behind;
  std::optional<std::string> folder;
  std::map<std::string, FaceScan> snapshots;  // the current folder's, by file name
  while (true) {
    auto more = stmt->step();
    if (!more) return Err(more.error().text());
    if (!*more) break;
    auto id = stmt->column_int64(0);
    if (!id) return Err(id.error().text());
    auto path = stmt->column_text(1);
    if (!path) return Err(path.error().text());
    auto name = stmt->column_text(2);
    if (!name) return Err(name.error().text());
    auto photo = face_photo_from_row(*stmt, *id, 1);
    if (!photo) return Err(photo.error().text());
    if (*path != folder) {
      folder = *path;
      behind.emplace_back();
      snapshots.clear();
      if (auto read = read_sidecar_face_scans(*folder)) {
        for (auto& [file, scan] : *read) snapshots.emplace(file, std::move(scan));
      }
    }
    if (const auto found = snapshots.find(*name); found != snapshots.end()) {
      const FaceScan& held = found->second;
      if (held.size == photo->size && held.mtime_ns == photo->mtime_ns &&
          held.model_rev == face_sql::kFaceModelRevision) {
        auto records = load_face_records(*conn, *id);
        if (!records) return Err(records.error().text());
        if (*records == held.faces) continue;
      }
    }
    if (file_has_version(photo->path, photo->size, photo->mtime_ns)) behind.back().push_back(*id);
  }
  std::erase_if(behind, [](const auto& ids) { return ids.empty(); });
  return behind;
}

Status<std::string> bring_face_sidecars_in_step(const std::filesystem::path& library_db) {
  auto behind = face_sidecars_out_of_step(library_db);
  if (!behind) return Err(std::move(behind.error()));
  Status<std::string> outcome = Ok();
  for (const std::vector<std::int64_t>& ids : *behind) {
    if (auto saved = save_face_sidecars(library_db, ids); !saved && outcome) outcome = std::move(saved);
  }
  return outcome;
}

Status<std::string> save_face_sidecar_for_face(const std::filesystem::path& library_db, std::int64_t face_id) {
  std::int64_t media_id = 0;
  {
    auto conn = open_library_db_readonly(library_db);
    if (!conn) return Err(conn.error().text());
    auto stmt = conn->prepare_cached("SELECT media_id FROM face WHERE id=?1");
    if (!stmt) return Err(stmt.error().text());
    if (auto b = stmt->bind_int64(1, face_id); !b) return Err(b.error().text());
    auto row = stmt->step();
    if (!row) return Err(row.error().text());
    if (!*row) return Err(no_row_error().text());
    auto id = stmt->column_int64(0);
    if (!id) return Err(id.error().text());
    media_id = *id;
  }
  return save_face_sidecars(library_db, {media_id});
}

Status<DbError> import_sidecar_faces(Connection& conn, const FacePhoto& photo,
                                     const std::vector<FaceRecord>& faces) {
  return with_transaction(conn, TransactionMode::Deferred, [&]() -> Status<DbError> {
    for (const char* sql : {"DELETE FROM face WHERE media_id=?1", "DELETE FROM face_scan WHERE media_id=?1",
                            "DELETE FROM face_scan_error WHERE media_id=?1"}) {
      auto stmt = conn.prepare_cached(sql);
      if (!stmt) return Err(std::move(stmt.error()));
      TRY_DB(DbError, stmt->bind_int64(1, photo.id));
      TRY_DB(DbError, stmt->run());
    }
    std::set<std::int64_t> touched;
    for (const FaceRecord& r : faces) {
      if (!usable_embedding(r.embedding)) continue;
      if (!std::all_of(std::begin(r.bbox), std::end(r.bbox), [](float v) { return std::isfinite(v); })) continue;
      std::optional<std::int64_t> person;
      if (r.person_key) {
        auto upsert = conn.prepare_cached(
            "INSERT INTO person(person_key,name) VALUES(?1,?2) ON CONFLICT(person_key)"
            " DO UPDATE SET name=COALESCE(excluded.name,person.name)");
        if (!upsert) return Err(std::move(upsert.error()));
        TRY_DB(DbError, upsert->bind_text(1, *r.person_key));
        TRY_DB(DbError, upsert->bind_optional_text(2, r.name));
        TRY_DB(DbError, upsert->run());
        auto read = conn.prepare_cached("SELECT id FROM person WHERE person_key=?1");
        if (!read) return Err(std::move(read.error()));
        TRY_DB(DbError, read->bind_text(1, *r.person_key));
        auto row = read->step();
        if (!row) return Err(std::move(row.error()));
        if (!*row) return Err(no_row_error());
        auto id = read->column_int64(0);
        if (!id) return Err(std::move(id.error()));
        person = *id;
        touched.insert(*id);
      }
      const std::vector<std::uint8_t> blob = embedding_blob(r.embedding);
      TRY_DB(DbError, insert_face_row(conn, {.media_id = photo.id,
                                             .person_id = person,
                                             .suggested_person_id = std::nullopt,
                                             .x = r.bbox[0],
                                             .y = r.bbox[1],
                                             .w = r.bbox[2],
                                             .h = r.bbox[3],
                                             .embedding = blob,
                                             .ignored = r.ignored}));
    }
    TRY_DB(DbError, insert_face_scan_row(conn, photo, static_cast<std::int64_t>(faces.size())));
    for (std::int64_t id : touched) TRY_DB(DbError, rebuild_person_embedding(conn, id));
    return Status<DbError>{};
  });
}

}  // namespace torvel
