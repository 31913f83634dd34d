/*
 * Finds the photo and box behind one face in the library database, and reads or replaces that
 * face's cut crop in the thumbnail database. The two sides are linked by the face id and a source
 * key that the caller supplies; nothing here derives the key. A crop stored under a different key
 * reads as absent, which tells the caller to cut and store a new one.
 */
#include "library/faces/face_crop_store.h"

#include <utility>

#include "library/db/bound_statement.h"
#include "library/db/face_scan_sql.h"
#include "library/db/file_version_sql.h"

namespace torvel {

Result<std::optional<FaceCropSource>, DbError> load_face_crop_source(Connection& library, std::int64_t face_id) {
  // Columns 0 to 3 are path, file name, size and version time, and 4 to 7 are the box. The version
  // fragment has to stay a single column, or the box would be read from the wrong places.
  auto stmt = prepare_with_params(library,
                                  "SELECT fd.path,m.filename,m.size," TORVEL_FILE_VERSION_SQL
                                  ",f.x,f.y,f.w,f.h FROM face f"
                                  " JOIN media m ON m.id=f.media_id JOIN folder fd ON fd.id=m.folder_id" +
                                      current_face_scan_join("s") + " WHERE f.id=?1 AND fd.managed=1",
                                  {face_id}, Prepare::Uncached);
  if (!stmt) return Err(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<FaceCropSource>();
  auto folder = stmt->column_text(0);
  auto file = stmt->column_text(1);
  auto size = stmt->column_int64(2);
  auto mtime = stmt->column_int64(3);
  if (!folder) return Err(std::move(folder.error()));
  if (!file) return Err(std::move(file.error()));
  if (!size) return Err(std::move(size.error()));
  if (!mtime) return Err(std::move(mtime.error()));
  FaceCropSource source{std::move(*folder), std::move(*file), *size, *mtime, {}};
  for (int i = 0; i < 4; ++i) {
    auto v = stmt->column_double(4 + i);
    if (!v) return Err(std::move(v.error()));
    // The box is stored as doubles and narrowed to float here; i = 2 reads column 6, the width.
    source.box[i] = static_cast<float>(*v);
  }
  return std::optional<FaceCropSource>(std::move(source));
}

Result<std::optional<std::vector<std::uint8_t>>, DbError> load_face_thumb(Connection& thumbs, std::int64_t face_id,
                                                                          const std::string& source_key) {
  // The key is part of the condition, so a stale crop is filtered out by the query and needs no
  // comparison afterwards.
  auto cached = prepare_with_params(thumbs, "SELECT data FROM face_thumb WHERE face_id=?1 AND source_key=?2",
                                    {face_id, source_key}, Prepare::Uncached);
  if (!cached) return Err(std::move(cached.error()));
  auto hit = cached->step();
  if (!hit) return Err(std::move(hit.error()));
  if (!*hit) return std::optional<std::vector<std::uint8_t>>();
  auto data = cached->column_blob(0);
  if (!data) return Err(std::move(data.error()));
  return std::optional<std::vector<std::uint8_t>>(std::move(*data));
}

Status<DbError> store_face_thumb(Connection& thumbs, std::int64_t face_id, const std::string& source_key,
                                 std::span<const std::uint8_t> jpeg) {
  // OR REPLACE removes a row that conflicts on a unique key before inserting, so the table's keys
  // decide which older crop goes.
  auto store = thumbs.prepare("INSERT OR REPLACE INTO face_thumb(face_id,source_key,data) VALUES(?1,?2,?3)");
  if (!store) return Err(std::move(store.error()));
  if (auto b = store->bind_int64(1, face_id); !b) return Err(std::move(b.error()));
  if (auto b = store->bind_text(2, source_key); !b) return Err(std::move(b.error()));
  // The statement holding this binding ends with the function, so the caller's bytes need to live
  // just for the call.
  if (auto b = store->bind_blob(3, jpeg); !b) return Err(std::move(b.error()));
  return store->run();
}

}  // namespace torvel
