// The media row writer. library.db gets the whole batch or nothing of it, under the writer lock;
// thumbs.db is written in transactions of its own, without the lock. The thumbnails of rows that
// already exist are removed before the catalogue takes the batch: when thumbs.db cannot be written
// (another program holds it past the busy time-out) the batch fails with its rows as they were, so
// the next scan finds those files changed and writes them again, and once the rows are written no
// thumbnail of a file's old content is left to stand for the new one. The quick thumbnails are
// stored after the commit; if that fails, the files merely wait for the thumbnail builder.
#include "indexer/scan_store/media_writer.h"

#include <set>
#include <utility>

#include "indexer/files/file_stamp.h"
#include "indexer/scan_store/folder_rows.h"
#include "library/db/try_db.h"
#include "library/db/writer_lock.h"

namespace torvel {
namespace {

constexpr const char* kUpsertSql =
    "INSERT INTO media (folder_id, filename, kind, size, mtime, mtime_ns, duplicate_of, width, "
    "height, taken_at, tz_offset_min, lat, lon, color, duration_ms, camera) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6, (SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id WHERE f.path=?7 AND "
    "m.filename=?8), ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) ON CONFLICT (folder_id, filename) "
    "DO UPDATE SET kind = excluded.kind, size = excluded.size, mtime = excluded.mtime, mtime_ns = "
    "excluded.mtime_ns, duplicate_of = excluded.duplicate_of, width = excluded.width, height = "
    "excluded.height, taken_at = excluded.taken_at, tz_offset_min = excluded.tz_offset_min, lat = "
    "excluded.lat, lon = excluded.lon, color = CASE WHEN ?18 THEN media.color ELSE excluded.color "
    "END, duration_ms = excluded.duration_ms, camera = excluded.camera RETURNING id";

std::int64_t saturating_i64(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

Status<DbError> bind_upsert(Statement& upsert, const MetadataResult& result) {
  static const FileMetadata kEmpty;
  const FileEntry& file = result.file;
  const FileMetadata& meta = result.metadata ? *result.metadata : kEmpty;
  std::string original_folder, original_name;
  if (file.duplicate_source) {
    original_folder = path_text(file.duplicate_source->parent_path());
    original_name = path_text(file.duplicate_source->filename());
  }
  TRY_DB(DbError, upsert.bind_int64(1, result.folder_id));
  TRY_DB(DbError, upsert.bind_text(2, file.name));
  TRY_DB(DbError, upsert.bind_int64(3, static_cast<std::int64_t>(file.kind)));
  TRY_DB(DbError, upsert.bind_int64(4, saturating_i64(file.size)));
  TRY_DB(DbError, upsert.bind_int64(5, saturating_i64(file.mtime)));
  TRY_DB(DbError, upsert.bind_optional_int64(6, file.mtime_ns));
  TRY_DB(DbError, upsert.bind_text(7, original_folder));
  TRY_DB(DbError, upsert.bind_text(8, original_name));
  TRY_DB(DbError, upsert.bind_int64(9, meta.width));
  TRY_DB(DbError, upsert.bind_int64(10, meta.height));
  TRY_DB(DbError, upsert.bind_int64(11, meta.taken_at.value_or(file.local_mtime_ms)));
  TRY_DB(DbError, upsert.bind_optional_int64(12, meta.tz_offset_min));
  if (meta.gps) {
    TRY_DB(DbError, upsert.bind_double(13, meta.gps->lat));
    TRY_DB(DbError, upsert.bind_double(14, meta.gps->lon));
  } else {
    TRY_DB(DbError, upsert.bind_null(13));
    TRY_DB(DbError, upsert.bind_null(14));
  }
  if (result.quick_thumb) {
    TRY_DB(DbError, upsert.bind_int64(15, result.quick_thumb->color));
  } else {
    TRY_DB(DbError, upsert.bind_null(15));
  }
  if (meta.duration_ms) {
    TRY_DB(DbError, upsert.bind_int64(16, saturating_i64(*meta.duration_ms)));
  } else {
    TRY_DB(DbError, upsert.bind_null(16));
  }
  TRY_DB(DbError, upsert.bind_optional_text(17, meta.camera));
  TRY_DB(DbError, upsert.bind_int64(18, file.content_unchanged ? 1 : 0));
  return {};
}

bool matches_now(const std::filesystem::path& path, const std::optional<FileStamp>& expected) {
  if (!expected) return false;
  auto now = read_path_stamp(path);
  return now && *now == *expected;
}

// One thumbnail action: store `jpeg` (revision 1), or, without it, delete thumb and sprite.
struct ThumbAction {
  std::int64_t media_id = 0;
  std::optional<std::vector<std::uint8_t>> jpeg;
};

// The stored rows of the files of the batch that had a row when the scan met them and whose
// thumbnails are reset: the id of each and whether the file brings a quick thumbnail (which will
// stand in its thumbnail's place but leaves its sprite).
Result<std::vector<ThumbAction>, ScanError> existing_rows_to_reset(Connection& library,
                                                                   const std::vector<MetadataResult>& results) {
  std::vector<ThumbAction> rows;
  for (const MetadataResult& result : results) {
    if (result.is_new || result.file.content_unchanged) continue;
    auto query = library.prepare_cached("SELECT id FROM media WHERE folder_id = ?1 AND filename = ?2");
    if (!query) return Err(db_failure(query.error()));
    Status<DbError> b = query->bind_int64(1, result.folder_id);
    if (b) b = query->bind_text(2, result.file.name);
    if (!b) return Err(db_failure(b.error()));
    auto id = next_media_id_row(*query);
    if (!id) return Err(db_failure(id.error()));
    if (!*id) continue;
    ThumbAction row{**id, std::nullopt};
    if (result.quick_thumb) row.jpeg.emplace();
    rows.push_back(std::move(row));
  }
  return rows;
}

// Deletes the thumb row of each of `rows`, and its sprite row unless a quick thumbnail comes.
Status<ScanError> remove_old_thumbnails(Connection& thumbs, const std::vector<ThumbAction>& rows) {
  if (rows.empty()) return {};
  return with_transaction(thumbs, TransactionMode::Deferred, [&]() -> Status<ScanError> {
    auto delete_thumb = thumbs.prepare_cached("DELETE FROM thumb WHERE media_id = ?1");
    if (!delete_thumb) return Err(db_failure(delete_thumb.error()));
    auto delete_sprite = thumbs.prepare_cached("DELETE FROM sprite WHERE media_id = ?1");
    if (!delete_sprite) return Err(db_failure(delete_sprite.error()));
    for (const ThumbAction& row : rows) {
      delete_thumb->reset();
      Status<DbError> s = delete_thumb->bind_int64(1, row.media_id);
      if (s) s = delete_thumb->run();
      if (s && !row.jpeg) {
        delete_sprite->reset();
        s = delete_sprite->bind_int64(1, row.media_id);
        if (s) s = delete_sprite->run();
      }
      if (!s) return Err(db_failure(s.error()));
    }
    return {};
  });
}

}  // namespace

Result<MediaWriteOutcome, ScanError> write_media_rows(Connection& library, Connection& thumbs,
                                                      std::vector<MetadataResult> results,
                                                      const ScanControl& control) {
  if (auto gate = wait_scan_gate(control); !gate) return Err(std::move(gate.error()));

  // The duplicate links are checked against the files as they are now, outside every lock: a link
  // stays only when neither file changed since the duplicate stage compared them.
  for (MetadataResult& result : results) {
    FileEntry& file = result.file;
    if (!file.duplicate_source) continue;
    auto folder = library.prepare_cached("SELECT path FROM folder WHERE id = ?1");
    if (!folder) return Err(db_failure(folder.error()));
    if (auto b = folder->bind_int64(1, result.folder_id); !b) return Err(db_failure(b.error()));
    auto row = folder->step();
    if (!row) return Err(db_failure(row.error()));
    if (!*row) return Err(ScanError::failed("no folder row with id " + std::to_string(result.folder_id)));
    auto folder_path = folder->column_text(0);
    if (!folder_path) return Err(db_failure(folder_path.error()));
    const std::filesystem::path file_path = std::filesystem::path(*folder_path) / file.name;
    const bool keep = matches_now(file_path, file.duplicate_stamp) &&
                      matches_now(*file.duplicate_source, file.duplicate_source_stamp);
    if (!keep) {
      file.duplicate_source.reset();
      file.duplicate_stamp.reset();
      file.duplicate_source_stamp.reset();
      file.content_unchanged = false;
    }
  }

  if (auto gate = wait_scan_gate(control); !gate) return Err(std::move(gate.error()));

  auto reset = existing_rows_to_reset(library, results);
  if (!reset) return Err(std::move(reset.error()));
  if (auto removed = remove_old_thumbnails(thumbs, *reset); !removed) return Err(std::move(removed.error()));
  // What is left to do after the commit: a removed row without a quick thumbnail is done with.
  std::set<std::int64_t> removed;
  for (const ThumbAction& row : *reset) {
    if (!row.jpeg) removed.insert(row.media_id);
  }

  MediaWriteOutcome outcome;
  std::vector<ThumbAction> actions;
  {
    auto written = with_library_write(library, TransactionMode::Deferred, [&]() -> Status<ScanError> {
      if (control.cancelled()) return Err(ScanError::cancelled());
      auto upsert = library.prepare_cached(kUpsertSql);
      if (!upsert) return Err(db_failure(upsert.error()));
      for (MetadataResult& result : results) {
        if (auto b = bind_upsert(*upsert, result); !b) return Err(db_failure(b.error()));
        auto row = upsert->step();
        if (!row) return Err(db_failure(row.error()));
        if (!*row) return Err(ScanError::failed("media upsert returned no row"));
        auto id = upsert->column_int64(0);
        if (!id) return Err(db_failure(id.error()));
        upsert->reset();
        outcome.new_media_ids.push_back(*id);
        if (result.is_new && !result.file.duplicate_source) {
          outcome.added.push_back({result.folder_text, result.file.name, *id});
        }
        if (!result.file.content_unchanged) {
          if (result.quick_thumb) {
            actions.push_back({*id, std::move(result.quick_thumb->jpeg)});
            ++outcome.quick_thumbs;
          } else if (!removed.contains(*id)) {
            actions.push_back({*id, std::nullopt});
          }
        }
      }
      if (control.cancelled()) return Err(ScanError::cancelled());
      return {};
    });
    if (!written) return Err(std::move(written.error()));
  }
  results.clear();

  auto stored = with_transaction(thumbs, TransactionMode::Deferred, [&]() -> Status<ScanError> {
    auto insert = thumbs.prepare_cached("INSERT OR REPLACE INTO thumb (media_id, rev, data) VALUES (?1, ?2, ?3)");
    if (!insert) return Err(db_failure(insert.error()));
    auto delete_thumb = thumbs.prepare_cached("DELETE FROM thumb WHERE media_id = ?1");
    if (!delete_thumb) return Err(db_failure(delete_thumb.error()));
    auto delete_sprite = thumbs.prepare_cached("DELETE FROM sprite WHERE media_id = ?1");
    if (!delete_sprite) return Err(db_failure(delete_sprite.error()));
    for (const ThumbAction& action : actions) {
      if (action.jpeg) {
        insert->reset();
        Status<DbError> s = insert->bind_int64(1, action.media_id);
        if (s) s = insert->bind_int64(2, kQuickThumbRevision);
        if (s) s = insert->bind_blob(3, *action.jpeg);
        if (s) s = insert->run();
        if (!s) return Err(db_failure(s.error()));
      } else {
        delete_thumb->reset();
        delete_sprite->reset();
        Status<DbError> s = delete_thumb->bind_int64(1, action.media_id);
        if (s) s = delete_thumb->run();
        if (s) s = delete_sprite->bind_int64(1, action.media_id);
        if (s) s = delete_sprite->run();
        if (!s) return Err(db_failure(s.error()));
      }
    }
    return {};
  });
  if (!stored) return Err(std::move(stored.error()));
  return outcome;
}

}  // namespace torvel
