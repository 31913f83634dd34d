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
#include "library/catalog/folder_store.h"
#include "library/catalog/media_store.h"
#include "library/core/path_text.h"
#include "library/db/thumb_blobs.h"
#include "library/db/writer_lock.h"

namespace torvel {
namespace {

std::int64_t saturating_i64(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

// The row values of `result`. `original_folder` and `original_name` hold the texts of its
// duplicate original (empty for none), which the values point into.
MediaRowValues row_values(const MetadataResult& result, std::string& original_folder, std::string& original_name) {
  static const FileMetadata kEmpty;
  const FileEntry& file = result.file;
  const FileMetadata& meta = result.metadata ? *result.metadata : kEmpty;
  original_folder.clear();
  original_name.clear();
  if (file.duplicate_source) {
    original_folder = path_text(file.duplicate_source->parent_path());
    original_name = path_text(file.duplicate_source->filename());
  }
  MediaRowValues row;
  row.folder_id = result.folder_id;
  row.filename = file.name;
  row.kind = static_cast<std::int64_t>(file.kind);
  row.size = saturating_i64(file.size);
  row.mtime = saturating_i64(file.mtime);
  row.mtime_ns = file.mtime_ns;
  row.original_folder = original_folder;
  row.original_name = original_name;
  row.width = meta.width;
  row.height = meta.height;
  row.taken_at = meta.taken_at.value_or(file.local_mtime_ms);
  row.tz_offset_min = meta.tz_offset_min;
  if (meta.gps) {
    row.lat = meta.gps->lat;
    row.lon = meta.gps->lon;
  }
  if (result.quick_thumb) row.color = result.quick_thumb->color;
  if (meta.duration_ms) row.duration_ms = saturating_i64(*meta.duration_ms);
  if (meta.camera) row.camera = *meta.camera;
  row.keep_color = file.content_unchanged;
  return row;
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
    auto id = media_row_id(library, result.folder_id, result.file.name);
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
    auto batch = ThumbRowBatch::prepare(thumbs, false);
    if (!batch) return Err(db_failure(batch.error()));
    for (const ThumbAction& row : rows) {
      Status<DbError> s = batch->delete_thumb(row.media_id);
      if (s && !row.jpeg) s = batch->delete_sprite(row.media_id);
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
    auto folder_path = folder_path_of(library, result.folder_id);
    if (!folder_path) return Err(db_failure(folder_path.error()));
    if (!*folder_path) return Err(ScanError::failed("no folder row with id " + std::to_string(result.folder_id)));
    const std::filesystem::path file_path = std::filesystem::path(**folder_path) / file.name;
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
      auto upsert = MediaRowUpsert::prepare(library);
      if (!upsert) return Err(db_failure(upsert.error()));
      std::string original_folder, original_name;
      for (MetadataResult& result : results) {
        auto written_id = upsert->write(row_values(result, original_folder, original_name));
        if (!written_id) return Err(db_failure(written_id.error()));
        if (!*written_id) return Err(ScanError::failed("media upsert returned no row"));
        const std::int64_t id = **written_id;
        outcome.new_media_ids.push_back(id);
        if (result.is_new && !result.file.duplicate_source) {
          outcome.added.push_back({result.folder_text, result.file.name, id});
        }
        if (!result.file.content_unchanged) {
          if (result.quick_thumb) {
            actions.push_back({id, std::move(result.quick_thumb->jpeg)});
            ++outcome.quick_thumbs;
          } else if (!removed.contains(id)) {
            actions.push_back({id, std::nullopt});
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
    auto batch = ThumbRowBatch::prepare(thumbs, true);
    if (!batch) return Err(db_failure(batch.error()));
    for (const ThumbAction& action : actions) {
      Status<DbError> s = action.jpeg ? batch->store_thumb(action.media_id, kQuickThumbRevision, *action.jpeg)
                                      : batch->delete_thumb(action.media_id);
      if (s && !action.jpeg) s = batch->delete_sprite(action.media_id);
      if (!s) return Err(db_failure(s.error()));
    }
    return {};
  });
  if (!stored) return Err(std::move(stored.error()));
  return outcome;
}

}  // namespace torvel
