// The automatic-tag snapshots of the sidecars: reading one from the catalogue, taking one over
// during a scan, and writing the snapshots of some photos into their folders' sidecars.
#include "indexer/sidecar/auto_tag_sidecars.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "library/auto_tags/auto_tag_store.h"
#include "library/auto_tags/embedding.h"
#include "library/catalog/folder_root.h"
#include "library/catalog/path_key.h"
#include "library/db/file_version_sql.h"
#include "library/db/open.h"

namespace torvel {
namespace {

constexpr const char* kSnapshotScan =
    "SELECT s.size,s.mtime_ns,s.model_key,s.vocab_rev FROM auto_tag_scan s JOIN media m ON m.id=s.media_id "
    "JOIN folder f ON f.id=m.folder_id WHERE s.media_id=?1 AND s.state='complete' "
    "AND " TORVEL_CURRENT_VERSION_SQL("s") " AND f.managed=1";
constexpr const char* kImportVersion = "SELECT m.size," TORVEL_FILE_VERSION_SQL
                                       " FROM media m JOIN folder f ON f.id=m.folder_id "
                                       "WHERE m.id=?1 AND f.managed=1";
constexpr const char* kImportScan =
    "INSERT INTO auto_tag_scan(media_id,size,mtime_ns,model_key,vocab_rev,state,error,embedding) "
    "VALUES(?1,?2,?3,?4,?5,'complete',NULL,NULL) ON CONFLICT(media_id) DO UPDATE SET embedding=CASE WHEN "
    "auto_tag_scan.state='complete' AND auto_tag_scan.size=excluded.size AND "
    "auto_tag_scan.mtime_ns=excluded.mtime_ns AND auto_tag_scan.model_key=excluded.model_key THEN "
    "auto_tag_scan.embedding ELSE NULL END,size=excluded.size,mtime_ns=excluded.mtime_ns,"
    "model_key=excluded.model_key,vocab_rev=excluded.vocab_rev,state='complete',error=NULL";

AutoTagStatus status_code(ReviewStatus status) { return static_cast<AutoTagStatus>(status); }

}  // namespace

Result<std::optional<AutoTagSnapshot>, DbError> read_auto_tag_snapshot(Connection& conn, std::int64_t media_id) {
  AutoTagSnapshot snapshot;
  {
    auto stmt = conn.prepare_cached(kSnapshotScan);
    if (!stmt) return Err(std::move(stmt.error()));
    if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return Err(std::move(row.error()));
    if (!*row) return std::optional<AutoTagSnapshot>{};
    auto size = stmt->column_int64(0);
    auto time = stmt->column_int64(1);
    auto key = stmt->column_text(2);
    auto rev = stmt->column_int64(3);
    if (!size) return Err(std::move(size.error()));
    if (!time) return Err(std::move(time.error()));
    if (!key) return Err(std::move(key.error()));
    if (!rev) return Err(std::move(rev.error()));
    snapshot = AutoTagSnapshot{*size, *time, std::move(*key), *rev, {}};
  }
  auto stmt =
      conn.prepare_cached("SELECT concept_id,score,status FROM auto_tag WHERE media_id=?1 ORDER BY concept_id");
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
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
    if (!status) continue;
    snapshot.tags.push_back(
        ReviewTag{std::move(*id), static_cast<float>(*score), static_cast<ReviewStatus>(*status)});
  }
  return std::optional<AutoTagSnapshot>{std::move(snapshot)};
}

bool is_valid_auto_tag_snapshot(const AutoTagCatalogue& catalogue, const AutoTagSnapshot& snapshot) {
  std::vector<TagScore> tags;
  for (const ReviewTag& tag : snapshot.tags) tags.push_back(TagScore{tag.concept_id, tag.score});
  return is_valid_model_key(snapshot.model_key) && snapshot.vocab_rev >= 1 &&
         snapshot.vocab_rev <= kAutoTagVocabRev && is_valid_tag_list(catalogue, tags);
}

Result<bool, DbError> import_sidecar_auto_tags(Connection& conn, const AutoTagCatalogue& catalogue,
                                               std::int64_t media_id, const AutoTagSnapshot& snapshot) {
  if (!is_valid_auto_tag_snapshot(catalogue, snapshot)) return Err(invalid_auto_tag_input());
  return with_transaction(conn, TransactionMode::Immediate, [&]() -> Result<bool, DbError> {
    {
      auto stmt = conn.prepare_cached(kImportVersion);
      if (!stmt) return Err(std::move(stmt.error()));
      if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
      auto row = stmt->step();
      if (!row) return Err(std::move(row.error()));
      if (!*row) return false;
      auto size = stmt->column_int64(0);
      auto time = stmt->column_int64(1);
      if (!size) return Err(std::move(size.error()));
      if (!time) return Err(std::move(time.error()));
      // Nothing is written before this point, so ending the transaction keeps the database as it was.
      if (*size != snapshot.size || *time != snapshot.mtime_ns) return false;
    }
    {
      auto stmt = conn.prepare_cached("DELETE FROM auto_tag WHERE media_id=?1");
      if (!stmt) return Err(std::move(stmt.error()));
      Status<DbError> b = stmt->bind_int64(1, media_id);
      if (b) b = stmt->run();
      if (!b) return Err(std::move(b.error()));
    }
    {
      auto stmt = conn.prepare_cached(kImportScan);
      if (!stmt) return Err(std::move(stmt.error()));
      Status<DbError> b =
          bind_scan_row(*stmt, media_id, snapshot.size, snapshot.mtime_ns, snapshot.model_key, snapshot.vocab_rev);
      if (b) b = stmt->run();
      if (!b) return Err(std::move(b.error()));
    }
    // Suggestions of an older vocabulary are dropped; the user's reviews stay.
    const bool current = snapshot.vocab_rev == kAutoTagVocabRev;
    for (const ReviewTag& tag : snapshot.tags) {
      if (!current && tag.status == ReviewStatus::Suggested) continue;
      auto stmt =
          conn.prepare_cached("INSERT INTO auto_tag(media_id,concept_id,score,status) VALUES(?1,?2,?3,?4)");
      if (!stmt) return Err(std::move(stmt.error()));
      Status<DbError> b = stmt->bind_int64(1, media_id);
      if (b) b = stmt->bind_text(2, tag.concept_id);
      if (b) b = stmt->bind_double(3, static_cast<double>(tag.score));
      if (b) b = stmt->bind_text(4, auto_tag_status_word(status_code(tag.status)));
      if (b) b = stmt->run();
      if (!b) return Err(std::move(b.error()));
    }
    return true;
  });
}

Result<bool, std::string> import_builtin_sidecar_auto_tags(Connection& conn, std::int64_t media_id,
                                                           const AutoTagSnapshot& snapshot) {
  auto catalogue = auto_tag_catalogue();
  if (!catalogue) return Err(std::move(catalogue.error()));
  if (!is_valid_auto_tag_snapshot(**catalogue, snapshot)) {
    std::fprintf(stderr, "[scan] the automatic tags of media %lld in its sidecar are not valid; left out\n",
                 static_cast<long long>(media_id));
    return false;
  }
  auto imported = import_sidecar_auto_tags(conn, **catalogue, media_id, snapshot);
  if (!imported) return Err(imported.error().text());
  return *imported;
}

Result<std::vector<std::string>, DbError> write_auto_tag_sidecars(const LibraryPaths& paths,
                                                                  std::span<const std::int64_t> media_ids) {
  auto conn = open_library_db(paths.library_db);
  if (!conn) return Err(std::move(conn.error()));

  // Folders are told apart by their path keys, so "/p" and "/p/" form one group.
  std::map<std::string, std::pair<std::string, std::vector<std::pair<std::string, AutoTagSnapshot>>>> groups;
  for (const std::int64_t id : media_ids) {
    auto snapshot = read_auto_tag_snapshot(*conn, id);
    if (!snapshot) return Err(std::move(snapshot.error()));
    if (!*snapshot) continue;
    auto stmt = conn->prepare_cached(
        "SELECT f.path,m.filename FROM media m JOIN folder f ON f.id=m.folder_id WHERE m.id=?1");
    if (!stmt) return Err(std::move(stmt.error()));
    if (auto b = stmt->bind_int64(1, id); !b) return Err(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return Err(std::move(row.error()));
    if (!*row) continue;
    auto folder = stmt->column_text(0);
    auto name = stmt->column_text(1);
    if (!folder) return Err(std::move(folder.error()));
    if (!name) return Err(std::move(name.error()));
    auto& group = groups[path_key(*folder)];
    if (group.first.empty()) group.first = *folder;
    group.second.emplace_back(std::move(*name), std::move(**snapshot));
  }
  auto roots = stored_root_paths(*conn);
  if (!roots) return Err(std::move(roots.error()));

  std::vector<std::string> failed;
  for (const auto& [key, group] : groups) {
    const std::string root = folder_write_root(*roots, group.first);
    if (!write_sidecar_auto_tags(group.first, group.second, root)) failed.push_back(group.first);
  }
  std::sort(failed.begin(), failed.end());
  failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
  return failed;
}

}  // namespace torvel
