/*
 * Keeps the faces stored in folder sidecars in agreement with the catalogue, in both directions.
 * Saving collects the current scans of the given photos through a read-only connection, groups
 * them by folder and then writes each folder's sidecar. The repair pass compares every scanned
 * photo with its sidecar entry, gathers the ids that differ and sends them through the same save,
 * folder by folder. Importing goes the other way and replaces one photo's face rows with sidecar
 * records in a transaction. Saving and comparing share load_face_records, so both see a photo's
 * faces in the same form.
 */
#include "indexer/faces/face_sidecars.h"

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <set>

#include "indexer/files/file_time.h"
#include "library/db/open.h"
#include "library/db/try_db.h"
#include "library/faces/face_snapshot_rows.h"
#include "library/faces/face_sql.h"
#include "library/faces/face_vectors.h"

namespace torvel {
namespace {

// Whether the file at `path` is still the version (size, time) the catalogue holds.
bool file_has_version(const std::string& path, std::int64_t size, std::int64_t mtime_ns) {
  struct stat st {};
  // A file that is missing or cannot be reached counts as changed, so the repair pass leaves it
  // alone.
  if (::stat(path.c_str(), &st) != 0) return false;
  return st.st_size == size && file_times_from_ticks(ticks_from_timespec(st.st_mtim)).mtime_ns == mtime_ns;
}

}  // namespace

Result<std::vector<FaceRecord>, DbError> load_face_records(Connection& conn, std::int64_t media_id) {
  auto rows = load_snapshot_faces(conn, media_id);
  if (!rows) return Err(std::move(rows.error()));
  std::vector<FaceRecord> records;
  records.reserve(rows->size());
  for (SnapshotFaceRow& row : *rows) {
    FaceRecord r;
    r.person_key = std::move(row.person_key);
    r.name = std::move(row.name);
    std::copy(std::begin(row.bbox), std::end(row.bbox), std::begin(r.bbox));
    r.embedding = std::move(row.embedding);
    r.ignored = row.ignored;
    records.push_back(std::move(r));
  }
  return records;
}

// All reading is done before the first write, so a database error leaves every sidecar as it was.
// A write error ends the loop: folders already written stay written, and the later ones are not
// tried.
Status<std::string> save_face_sidecars(const std::filesystem::path& library_db,
                                       const std::vector<std::int64_t>& media_ids) {
  auto conn = open_library_db_readonly(library_db);
  if (!conn) return Err(conn.error().text());
  // Folders in first-seen order, each with its files in the order of the ids.
  std::vector<std::pair<std::filesystem::path, std::vector<std::pair<std::string, FaceScan>>>> folders;
  for (std::int64_t id : media_ids) {
    auto photo = load_face_photo(*conn, id);
    if (!photo) return Err(photo.error().text());
    // An id whose photo is no longer in the catalogue is passed over, so it does not fail the rest
    // of the batch.
    if (!*photo) continue;
    auto current = has_current_face_scan(*conn, **photo);
    if (!current) return Err(current.error().text());
    // Without a current scan the stored faces may belong to an older version of the photo, so they
    // are not written out.
    if (!*current) continue;
    const std::filesystem::path path((*photo)->path);
    if (!path.has_parent_path() || !path.has_filename()) continue;
    auto records = load_face_records(*conn, id);
    if (!records) return Err(records.error().text());
    FaceScan scan{(*photo)->size, (*photo)->mtime_ns, 1, std::move(*records)};
    const std::filesystem::path folder = path.parent_path();
    // Photos of one folder are merged into one entry, so its sidecar is written once per call
    // however many ids it has. The search is linear, which keeps the folders in first-seen order.
    auto at = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
    if (at == folders.end()) {
      folders.push_back({folder, {}});
      at = std::prev(folders.end());
    }
    at->second.push_back({path.filename().string(), std::move(scan)});
  }
  // Gives up the database connection before the file writes, which may be slow.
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
  auto listing = ScannedPhotoListing::open(*conn);
  if (!listing) return Err(listing.error().text());
  std::vector<std::vector<std::int64_t>> behind;
  std::optional<std::string> folder;
  std::map<std::string, FaceScan> snapshots;  // the current folder's, by file name
  while (true) {
    auto more = listing->next();
    if (!more) return Err(more.error().text());
    if (!*more) break;
    const std::string& path = (*more)->folder;
    const std::string& name = (*more)->name;
    const FacePhoto& photo = (*more)->photo;
    const std::int64_t id = photo.id;
    // The first row always enters here, because an empty optional differs from any path; that is
    // why `behind` has a last element further down. The listing has to deliver a folder's photos
    // together, or its sidecar would be read again and its ids split over two groups.
    if (path != folder) {
      folder = path;
      behind.emplace_back();
      snapshots.clear();
      // A sidecar that cannot be read leaves `snapshots` empty, so the folder's photos all count
      // as missing from it.
      if (auto read = read_sidecar_face_scans(*folder)) {
        for (auto& [file, scan] : *read) snapshots.emplace(file, std::move(scan));
      }
    }
    if (const auto found = snapshots.find(name); found != snapshots.end()) {
      const FaceScan& held = found->second;
      // The cheap fields are compared first, and the faces are loaded from the catalogue only when
      // those match. The records are compared as lists, so a different order counts as a
      // difference too.
      if (held.size == photo.size && held.mtime_ns == photo.mtime_ns &&
          held.model_rev == face_sql::kFaceModelRevision) {
        auto records = load_face_records(*conn, id);
        if (!records) return Err(records.error().text());
        if (*records == held.faces) continue;
      }
    }
    // A photo whose file has changed since it was catalogued is not reported, as its stored faces
    // describe the earlier content.
    if (file_has_version(photo.path, photo.size, photo.mtime_ns)) behind.back().push_back(id);
  }
  std::erase_if(behind, [](const auto& ids) { return ids.empty(); });
  return behind;
}

Status<std::string> bring_face_sidecars_in_step(const std::filesystem::path& library_db) {
  auto behind = face_sidecars_out_of_step(library_db);
  if (!behind) return Err(std::move(behind.error()));
  Status<std::string> outcome = Ok();
  for (const std::vector<std::int64_t>& ids : *behind) {
    // The first error is kept and the remaining folders are still tried: if the second and third
    // of four fail, the fourth is written and the second's error is returned.
    if (auto saved = save_face_sidecars(library_db, ids); !saved && outcome) outcome = std::move(saved);
  }
  return outcome;
}

Status<std::string> save_face_sidecar_for_face(const std::filesystem::path& library_db, std::int64_t face_id) {
  std::int64_t media_id = 0;
  {
    auto conn = open_library_db_readonly(library_db);
    if (!conn) return Err(conn.error().text());
    auto id = face_media_id(*conn, face_id);
    if (!id) return Err(id.error().text());
    if (!*id) return Err(no_row_error().text());
    media_id = **id;
  }
  return save_face_sidecars(library_db, {media_id});
}

// The old rows go first, so an import replaces the photo's faces and can be repeated without
// doubling them. The deletion, the new rows, the scan row and the person embeddings share one
// transaction, so a failure part way does not leave the photo half imported.
Status<DbError> import_sidecar_faces(Connection& conn, const FacePhoto& photo,
                                     const std::vector<FaceRecord>& faces) {
  return with_transaction(conn, TransactionMode::Deferred, [&]() -> Status<DbError> {
    TRY_DB(DbError, delete_photo_face_rows(conn, photo.id));
    // A set, so that a person with several faces in the photo is rebuilt once.
    std::set<std::int64_t> touched;
    for (const FaceRecord& r : faces) {
      // Records with an unusable embedding or a box value that is not finite are skipped one by
      // one; the others are still imported.
      if (!usable_embedding(r.embedding)) continue;
      if (!std::all_of(std::begin(r.bbox), std::end(r.bbox), [](float v) { return std::isfinite(v); })) continue;
      std::optional<std::int64_t> person;
      // A face without a person key is stored unassigned.
      if (r.person_key) {
        auto id = upsert_person_by_key(conn, *r.person_key, r.name);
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
    // Runs after all inserts, so that each person's embedding takes the new faces into account.
    for (std::int64_t id : touched) TRY_DB(DbError, rebuild_person_embedding(conn, id));
    return Status<DbError>{};
  });
}

}  // namespace torvel
