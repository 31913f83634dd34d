// The statements of the automatic-tag snapshots.
#include "library/auto_tags/auto_tag_snapshots.h"

#include "library/db/file_version_sql.h"

namespace torvel {
namespace {

// Reads one media item's finished scan and its tags, and writes a scan and tags that come from an
// import. Both version queries require a managed folder. For an import, read_managed_file_version
// supplies a size and time of the kind that write_imported_auto_tag_scan stores beside the model
// key and vocabulary revision, and insert_auto_tag adds the tags one by one. Nothing here deletes
// tag rows, and each function is a separate step, so keeping scan and tags consistent is up to the
// caller.
constexpr const char* kSnapshotScan =
    "SELECT s.size,s.mtime_ns,s.model_key,s.vocab_rev FROM auto_tag_scan s JOIN media m ON m.id=s.media_id "
    "JOIN folder f ON f.id=m.folder_id WHERE s.media_id=?1 AND s.state='complete' "
    "AND " TORVEL_CURRENT_VERSION_SQL("s") " AND f.managed=1";
constexpr const char* kImportVersion = "SELECT m.size," TORVEL_FILE_VERSION_SQL
                                       " FROM media m JOIN folder f ON f.id=m.folder_id "
                                       "WHERE m.id=?1 AND f.managed=1";
// Keeps one scan row per media id. In DO UPDATE the right-hand sides see the row as it was, so the
// CASE compares the old size, time and key even though the same SET replaces them. The embedding
// survives only if the old scan was complete and all three match: with the same size, time and key
// but vocab_rev going from 3 to 4 it is kept, while a size going from 500 to 501 sets it to NULL.
constexpr const char* kImportScan =
    "INSERT INTO auto_tag_scan(media_id,size,mtime_ns,model_key,vocab_rev,state,error,embedding) "
    "VALUES(?1,?2,?3,?4,?5,'complete',NULL,NULL) ON CONFLICT(media_id) DO UPDATE SET embedding=CASE WHEN "
    "auto_tag_scan.state='complete' AND auto_tag_scan.size=excluded.size AND "
    "auto_tag_scan.mtime_ns=excluded.mtime_ns AND auto_tag_scan.model_key=excluded.model_key THEN "
    "auto_tag_scan.embedding ELSE NULL END,size=excluded.size,mtime_ns=excluded.mtime_ns,"
    "model_key=excluded.model_key,vocab_rev=excluded.vocab_rev,state='complete',error=NULL";

}  // namespace

// None covers several cases that the caller cannot tell apart: no scan, a scan that is not
// complete, one made for another file version, or a folder that is not managed.
Result<std::optional<AutoTagScanState>, DbError> read_managed_auto_tag_scan(Connection& conn,
                                                                            std::int64_t media_id) {
  auto stmt = conn.prepare_cached(kSnapshotScan);
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<AutoTagScanState>{};
  auto size = stmt->column_int64(0);
  auto time = stmt->column_int64(1);
  auto key = stmt->column_text(2);
  auto rev = stmt->column_int64(3);
  if (!size) return Err(std::move(size.error()));
  if (!time) return Err(std::move(time.error()));
  if (!key) return Err(std::move(key.error()));
  if (!rev) return Err(std::move(rev.error()));
  return std::optional<AutoTagScanState>{AutoTagScanState{*size, *time, std::move(*key), *rev}};
}

// Looks at the tag table alone, without regard to scan state, file version or folder. A caller
// that needs those conditions has to check them with read_managed_auto_tag_scan.
Result<std::vector<StoredAutoTag>, DbError> read_auto_tag_rows(Connection& conn, std::int64_t media_id) {
  auto stmt =
      conn.prepare_cached("SELECT concept_id,score,status FROM auto_tag WHERE media_id=?1 ORDER BY concept_id");
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
  std::vector<StoredAutoTag> tags;
  while (true) {
    auto row = stmt->step();
    if (!row) return Err(std::move(row.error()));
    if (!*row) break;
    auto id = stmt->column_text(0);
    auto score = stmt->column_double(1);
    auto word = stmt->column_text(2);
    if (!id) return Err(std::move(id.error()));
    if (!score) return Err(std::move(score.error()));
    if (!word) return Err(std::move(word.error()));
    const auto status = auto_tag_status_from_word(*word);
    // A row with an unknown status word is skipped, not reported, so the result can be shorter
    // than the table's rows for this item.
    if (!status) continue;
    tags.push_back(StoredAutoTag{std::move(*id), *score, *status});
  }
  return tags;
}

// Needs no scan row, so it also answers for an item that was never scanned. None means that the
// media row is missing or its folder is not managed.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>, DbError> read_managed_file_version(
    Connection& conn, std::int64_t media_id) {
  auto stmt = conn.prepare_cached(kImportVersion);
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<std::pair<std::int64_t, std::int64_t>>();
  auto size = stmt->column_int64(0);
  auto time = stmt->column_int64(1);
  if (!size) return Err(std::move(size.error()));
  if (!time) return Err(std::move(time.error()));
  return std::optional<std::pair<std::int64_t, std::int64_t>>(std::pair(*size, *time));
}

Status<DbError> write_imported_auto_tag_scan(Connection& conn, std::int64_t media_id, std::int64_t size,
                                             std::int64_t mtime_ns, std::string_view model_key,
                                             std::int64_t vocab_rev) {
  auto stmt = conn.prepare_cached(kImportScan);
  if (!stmt) return Err(std::move(stmt.error()));
  Status<DbError> b = bind_scan_row(*stmt, media_id, size, mtime_ns, model_key, vocab_rev);
  // Runs only if the binding succeeded; otherwise the binding's error is what gets returned.
  if (b) b = stmt->run();
  return b;
}

// Stores the status as the word that auto_tag_status_from_word recognises when the row is read
// back. This is a plain INSERT, so a clash with a uniqueness constraint comes back as an error,
// unlike the scan row, which is updated in place.
Status<DbError> insert_auto_tag(Connection& conn, std::int64_t media_id, std::string_view concept_id, double score,
                                AutoTagStatus status) {
  auto stmt = conn.prepare_cached("INSERT INTO auto_tag(media_id,concept_id,score,status) VALUES(?1,?2,?3,?4)");
  if (!stmt) return Err(std::move(stmt.error()));
  Status<DbError> b = stmt->bind_int64(1, media_id);
  if (b) b = stmt->bind_text(2, concept_id);
  if (b) b = stmt->bind_double(3, score);
  if (b) b = stmt->bind_text(4, auto_tag_status_word(status));
  if (b) b = stmt->run();
  return b;
}

}  // namespace torvel
