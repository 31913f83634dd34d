// The statements of the automatic-tag tables. Lists of media ids go in chunks of kInListChunk; a
// chunk's statement text depends on its length, so it is prepared per chunk and not cached.
#include "library/auto_tags/auto_tag_store.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "library/auto_tags/embedding.h"
#include "library/unicode/unicode_text.h"
#include "library/core/utf8.h"
#include "library/db/bound_statement.h"
#include "library/db/file_version_sql.h"
#include "library/db/in_list.h"

namespace torvel {
namespace {

// Yields the size and the file version time in that column order, which save_auto_tag_result reads
// by position. An item that is gone, lies in an unmanaged folder or is a duplicate gives no row,
// so one missing row covers all three refusals.
constexpr const char* kCurrentVersion = "SELECT m.size," TORVEL_FILE_VERSION_SQL
                                        " FROM media m JOIN folder f ON f.id=m.folder_id "
                                        "WHERE m.id=?1 AND f.managed=1 AND m.duplicate_of IS NULL";
// Each item has one scan row, and every column is overwritten on conflict. A save without an
// embedding therefore clears a stored one, so a vector of an older analysis can't stay beside a
// newer model key.
constexpr const char* kWriteScan =
    "INSERT INTO auto_tag_scan(media_id,size,mtime_ns,model_key,vocab_rev,state,error,embedding) "
    "VALUES(?1,?2,?3,?4,?5,'complete',NULL,?6) ON CONFLICT(media_id) DO UPDATE SET "
    "size=excluded.size,mtime_ns=excluded.mtime_ns,model_key=excluded.model_key,vocab_rev=excluded.vocab_rev,"
    "state='complete',error=NULL,embedding=excluded.embedding";
// The update branch leaves status out on purpose: a tag the user has accepted or rejected takes
// the new score but keeps its review.
constexpr const char* kMergeTag =
    "INSERT INTO auto_tag(media_id,concept_id,score,status) VALUES(?1,?2,?3,'suggested') "
    "ON CONFLICT(media_id,concept_id) DO UPDATE SET score=excluded.score";
// Differs from kMergeTag only in the update branch, which sets the status back to 'suggested'.
// Used after the item's old tags have been deleted.
constexpr const char* kReplaceTag =
    "INSERT INTO auto_tag(media_id,concept_id,score,status) VALUES(?1,?2,?3,'suggested') "
    "ON CONFLICT(media_id,concept_id) DO UPDATE SET score=excluded.score,status=excluded.status";
// Shares the numbering of ?1 to ?5 with kWriteScan, so bind_scan_row serves both; ?6 is the error
// text here and the embedding there. The SELECT yields nothing unless the media row still has the
// given version. The last WHERE holds back the update of a complete row of the same version,
// whichever model made it, while a complete row of another version does become an error row.
constexpr const char* kErrorRow =
    "INSERT INTO auto_tag_scan(media_id,size,mtime_ns,model_key,vocab_rev,state,error,embedding)\n"
    "SELECT m.id,?2,?3,?4,?5,'error',?6,NULL FROM media m JOIN folder f ON f.id=m.folder_id\n"
    "WHERE m.id=?1 AND m.size=?2 "
    "AND " TORVEL_FILE_VERSION_SQL
    "=?3\n"
    "AND f.managed=1 AND m.duplicate_of IS NULL\n"
    "ON CONFLICT(media_id) DO UPDATE SET\n"
    "size=excluded.size,mtime_ns=excluded.mtime_ns,model_key=excluded.model_key,\n"
    "vocab_rev=excluded.vocab_rev,state='error',error=excluded.error,embedding=NULL\n"
    "WHERE NOT (auto_tag_scan.state='complete'\n"
    "AND auto_tag_scan.size=excluded.size AND auto_tag_scan.mtime_ns=excluded.mtime_ns)";
constexpr const char* kScanState =
    "SELECT s.size,s.mtime_ns,s.model_key,s.vocab_rev FROM auto_tag_scan s JOIN media m ON m.id=s.media_id "
    "JOIN folder f ON f.id=m.folder_id WHERE s.media_id=?1 AND " TORVEL_CURRENT_VERSION_SQL("s")
    " AND s.state='complete' AND f.managed=1 "
    "AND m.duplicate_of IS NULL";
// A NULL ?3 switches the revision test off. The model key is always compared, so a vector of
// another model is never returned.
constexpr const char* kStoredEmbedding =
    "SELECT s.embedding FROM auto_tag_scan s JOIN media m ON m.id=s.media_id JOIN folder f ON f.id=m.folder_id "
    "WHERE s.media_id=?1 AND s.state='complete' AND s.model_key=?2 AND (?3 IS NULL OR s.vocab_rev=?3) "
    "AND " TORVEL_CURRENT_VERSION_SQL("s") " AND f.managed=1 "
    "AND m.duplicate_of IS NULL";
// The currency condition of the two status updates, on the row being updated.
constexpr const char* kCurrentScanOfRow =
    " AND EXISTS (SELECT 1 FROM auto_tag_scan s JOIN media m ON m.id=s.media_id JOIN folder f ON "
    "f.id=m.folder_id WHERE s.media_id=auto_tag.media_id AND s.state='complete' "
    "AND " TORVEL_CURRENT_VERSION_SQL("s") " AND f.managed=1)";

// Moves the error out of r, so r's error must not be read afterwards. The result carries no value
// type, which lets a function return it whatever its own Result holds.
template <class T>
auto db_err(Result<T, DbError>& r) {
  return Err(std::move(r.error()));
}

// U+0020 itself is not counted, so a model key may have spaces inside; those at its ends are
// caught by the trimming test in is_valid_model_key.
bool is_c1_or_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

}  // namespace

// Stops at the first failing bind and returns its error, since each later step runs only while b
// is good. Parameter ?6 is left to the caller, because its meaning differs between the two
// statements that use this.
Status<DbError> bind_scan_row(Statement& stmt, std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns,
                              std::string_view model_key, std::int64_t vocab_rev) {
  Status<DbError> b = stmt.bind_int64(1, media_id);
  if (b) b = stmt.bind_int64(2, size);
  if (b) b = stmt.bind_int64(3, mtime_ns);
  if (b) b = stmt.bind_text(4, model_key);
  if (b) b = stmt.bind_int64(5, vocab_rev);
  return b;
}

bool is_valid_model_key(std::string_view key) {
  // The limit counts bytes, not characters: 100 two-byte characters just fit. Well-formed UTF-8 is
  // settled here, before the loop below decodes the key step by step.
  if (key.empty() || key.size() > 200 || !is_valid_utf8(key)) return false;
  if (trim_unicode_whitespace(key) != key) return false;
  for (std::size_t i = 0; i < key.size();) {
    const Utf8Step step = utf8_step(key, i);
    if (is_c1_or_control(step.code_point)) return false;
    i += step.length;
  }
  return true;
}

bool is_valid_tag_list(const AutoTagCatalogue& catalogue, std::span<const TagScore> tags) {
  std::unordered_set<std::string_view> seen;
  for (const TagScore& tag : tags) {
    // The finite test can't be dropped in favour of the range test: a NaN compares false with
    // everything, so fabs(NaN) > 1 would let it through.
    if (!std::isfinite(tag.score) || std::fabs(tag.score) > 1.0f) return false;
    if (find_concept(catalogue, tag.concept_id) == nullptr) return false;
    // insert reports false for an id already in the set. Refusing it matters because the upserts
    // would otherwise take both entries and silently keep the score of the later one.
    if (!seen.insert(tag.concept_id).second) return false;
  }
  return true;
}

Result<bool, DbError> save_auto_tag_result(Connection& conn, const AutoTagCatalogue& catalogue,
                                           std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns,
                                           std::string_view model_key, std::int64_t vocab_rev,
                                           std::optional<std::span<const float>> embedding,
                                           std::span<const ScoredConcept> suggestions) {
  // The suggestions are copied into the plain id and score form only so that they pass the same
  // check as other tag lists; the writes below use the suggestions themselves.
  std::vector<TagScore> tags;
  for (const ScoredConcept& s : suggestions) tags.push_back(TagScore{s.concept_id, s.score});
  if (!is_valid_model_key(model_key) || vocab_rev != kAutoTagVocabRev || !is_valid_tag_list(catalogue, tags) ||
      (embedding && !is_valid_embedding(*embedding))) {
    return Err(invalid_auto_tag_input());
  }
  // Normalised and packed before the transaction begins, so the database's write lock is not held
  // during this work. No embedding leaves blob empty, which is bound as NULL further down.
  std::optional<std::vector<std::uint8_t>> blob;
  if (embedding) blob = embedding_blob(normalize_embedding(*embedding));

  // Immediate mode takes the write lock at the start. No other connection can then change the
  // media row between the version check and the writes that rely on it.
  return with_transaction(conn, TransactionMode::Immediate, [&]() -> Result<bool, DbError> {
    {
      auto stmt = conn.prepare_cached(kCurrentVersion);
      if (!stmt) return db_err(stmt);
      if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
      auto row = stmt->step();
      if (!row) return db_err(row);
      // A missing row is an ordinary outcome, reported as false rather than as an error: the item
      // may have been removed, moved or marked a duplicate while its analysis ran.
      if (!*row) return false;
      auto now_size = stmt->column_int64(0);
      if (!now_size) return db_err(now_size);
      auto now_time = stmt->column_int64(1);
      if (!now_time) return db_err(now_time);
      // Nothing has been written yet, so ending the transaction here keeps the database as it was.
      if (*now_size != size || *now_time != mtime_ns) return false;
    }
    // Must be read before kWriteScan runs, which overwrites the very row that tells which version
    // the stored tags were saved with.
    auto previous = read_previous_scan_version(conn, media_id);
    if (!previous) return db_err(previous);
    // Both numbers must match. With (1000, 5) stored, saving (1000, 5) merges, while (1000, 6) or
    // a missing scan row takes the replacing path. State and model key play no part, so an error
    // row of the same version merges too.
    const bool merge = *previous && (*previous)->first == size && (*previous)->second == mtime_ns;
    // Reviews made on another version's content don't carry over, so accepted and rejected tags
    // are dropped here along with the suggested ones.
    if (!merge) {
      if (auto d = delete_auto_tags(conn, media_id); !d) return Err(std::move(d.error()));
    }
    {
      auto stmt = conn.prepare_cached(kWriteScan);
      if (!stmt) return db_err(stmt);
      Status<DbError> b = bind_scan_row(*stmt, media_id, size, mtime_ns, model_key, vocab_rev);
      if (b) b = blob ? stmt->bind_blob(6, *blob) : stmt->bind_null(6);
      if (b) b = stmt->run();
      if (!b) return Err(std::move(b.error()));
    }
    for (const ScoredConcept& s : suggestions) {
      // The statement text is the same on each pass, so the connection's cache serves the whole
      // loop after the first prepare.
      auto stmt = conn.prepare_cached(merge ? kMergeTag : kReplaceTag);
      if (!stmt) return db_err(stmt);
      Status<DbError> b = stmt->bind_int64(1, media_id);
      if (b) b = stmt->bind_text(2, s.concept_id);
      if (b) b = stmt->bind_double(3, static_cast<double>(s.score));
      if (b) b = stmt->run();
      if (!b) return Err(std::move(b.error()));
    }
    // The still-suggested ids are read in full before any of them is deleted.
    std::vector<std::string> suggested;
    {
      auto stmt = conn.prepare_cached("SELECT concept_id FROM auto_tag WHERE media_id=?1 AND status='suggested'");
      if (!stmt) return db_err(stmt);
      if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
      while (true) {
        auto row = stmt->step();
        if (!row) return db_err(row);
        if (!*row) break;
        auto id = stmt->column_text(0);
        if (!id) return db_err(id);
        suggested.push_back(std::move(*id));
      }
    }
    // Example of a merge: stored are a (suggested), b (rejected), c (suggested) and d (accepted),
    // and the new suggestions are a and b. The upserts gave a and b new scores, with b still
    // rejected. The list read above holds a and c; a is kept, c is deleted, and d was never in the
    // list. After a replacement only rows written by this call exist, so nothing is deleted.
    const std::set<std::string> kept = scored_concept_ids(suggestions);
    for (const std::string& id : suggested) {
      if (kept.contains(id)) continue;
      auto stmt =
          conn.prepare_cached("DELETE FROM auto_tag WHERE media_id=?1 AND concept_id=?2 AND status='suggested'");
      if (!stmt) return db_err(stmt);
      Status<DbError> b = stmt->bind_int64(1, media_id);
      if (b) b = stmt->bind_text(2, id);
      if (b) b = stmt->run();
      if (!b) return Err(std::move(b.error()));
    }
    return true;
  });
}

Status<DbError> delete_auto_tags(Connection& conn, std::int64_t media_id) {
  return run_with_params(conn, "DELETE FROM auto_tag WHERE media_id=?1", {media_id});
}

// The version check and the write are a single statement, so unlike save_auto_tag_result this
// needs no transaction of its own to keep the two together.
Result<bool, DbError> record_auto_tag_scan_error(Connection& conn, std::int64_t media_id, std::int64_t size,
                                                 std::int64_t mtime_ns, std::string_view model_key,
                                                 std::int64_t vocab_rev, std::string_view error) {
  if (vocab_rev != kAutoTagVocabRev || !is_valid_model_key(model_key)) return Err(invalid_auto_tag_input());
  auto stmt = conn.prepare_cached(kErrorRow);
  if (!stmt) return db_err(stmt);
  Status<DbError> b = bind_scan_row(*stmt, media_id, size, mtime_ns, model_key, vocab_rev);
  if (b) b = stmt->bind_text(6, error);
  if (b) b = stmt->run();
  if (!b) return Err(std::move(b.error()));
  // Must directly follow the run, because it counts the rows of the latest write. Zero, and so
  // false, means either that the item no longer has this version in a managed folder as a
  // non-duplicate, or that a complete row of the same version was left in place.
  return conn.changes() == 1;
}

Result<std::optional<AutoTagScanState>, DbError> read_auto_tag_scan_state(Connection& conn,
                                                                          std::int64_t media_id) {
  auto stmt = conn.prepare_cached(kScanState);
  if (!stmt) return db_err(stmt);
  if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
  auto row = stmt->step();
  if (!row) return db_err(row);
  // No row can mean several things: never scanned, last scan failed, file changed since, folder
  // not managed, or a duplicate. Callers can't tell these apart from the result.
  if (!*row) return std::optional<AutoTagScanState>{};
  AutoTagScanState state;
  auto size = stmt->column_int64(0);
  if (!size) return db_err(size);
  auto time = stmt->column_int64(1);
  if (!time) return db_err(time);
  auto key = stmt->column_text(2);
  if (!key) return db_err(key);
  auto rev = stmt->column_int64(3);
  if (!rev) return db_err(rev);
  return std::optional<AutoTagScanState>{AutoTagScanState{*size, *time, std::move(*key), *rev}};
}

// Reads the scan row alone, without joining the media row or testing the state.
// save_auto_tag_result needs the version as it was stored, even when it is outdated or belongs to
// a failed scan.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>, DbError> read_previous_scan_version(
    Connection& conn, std::int64_t media_id) {
  using Version = std::optional<std::pair<std::int64_t, std::int64_t>>;
  auto stmt = conn.prepare_cached("SELECT size,mtime_ns FROM auto_tag_scan WHERE media_id=?1");
  if (!stmt) return db_err(stmt);
  if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
  auto row = stmt->step();
  if (!row) return db_err(row);
  if (!*row) return Version{};
  auto size = stmt->column_int64(0);
  if (!size) return db_err(size);
  auto time = stmt->column_int64(1);
  if (!time) return db_err(time);
  return Version{std::pair{*size, *time}};
}

Result<std::optional<std::vector<float>>, DbError> read_stored_image_embedding(
    Connection& conn, std::int64_t media_id, std::string_view model_key, std::optional<std::int64_t> vocab_rev) {
  using Found = std::optional<std::vector<float>>;
  auto stmt = conn.prepare_cached(kStoredEmbedding);
  if (!stmt) return db_err(stmt);
  Status<DbError> b = stmt->bind_int64(1, media_id);
  if (b) b = stmt->bind_text(2, model_key);
  // An absent revision is bound as NULL, which makes kStoredEmbedding accept any vocabulary
  // revision.
  if (b) b = stmt->bind_optional_int64(3, vocab_rev);
  if (!b) return Err(std::move(b.error()));
  auto row = stmt->step();
  if (!row) return db_err(row);
  if (!*row) return Found{};
  auto blob = stmt->column_optional_blob(0);
  if (!blob) return db_err(blob);
  // Two levels are tested in turn: the outer one is a failed column read, the inner one a NULL,
  // meaning that the scan was saved without an embedding.
  if (!*blob) return Found{};
  auto values = embedding_from_blob(**blob);
  // A damaged vector is reported like an absent one and not as an error, so a caller needs only
  // one path for having no usable embedding.
  if (!values || !is_valid_embedding(*values)) return Found{};
  return values;
}

Result<std::int64_t, DbError> review_suggested_auto_tags(Connection& conn, std::span<const std::int64_t> media_ids,
                                                         bool accept) {
  std::int64_t changed = 0;
  const std::string_view status = accept ? "accepted" : "rejected";
  auto reviewed = for_each_in_chunk(media_ids, [&](std::span<const std::int64_t> chunk) -> Status<DbError> {
    // The status takes ?1, so the ids start at ?2; a chunk of three fills ?2, ?3 and ?4. The
    // appended condition begins with AND and so needs the WHERE clause before it. It does not test
    // duplicate_of, unlike the reads, so the tags of a duplicate can be reviewed as well.
    auto stmt = conn.prepare("UPDATE auto_tag SET status=?1 WHERE status='suggested' AND media_id IN (" +
                             in_list_placeholders(chunk.size(), 2) + ")" + kCurrentScanOfRow);
    if (!stmt) return Err(std::move(stmt.error()));
    Status<DbError> b = stmt->bind_text(1, status);
    if (b) b = bind_in_list(*stmt, chunk, 2);
    if (b) b = stmt->run();
    if (!b) return b;
    // Added per chunk, since changes() covers the latest statement only. An id listed twice counts
    // once: after the first update its tags are no longer 'suggested'. When a later chunk fails
    // the total is lost, and the updates of earlier chunks stay in the caller's transaction for it
    // to undo.
    changed += conn.changes();
    return {};
  });
  if (!reviewed) return Err(std::move(reviewed.error()));
  return changed;
}

Result<bool, DbError> set_auto_tag_row_status(Connection& conn, const AutoTagCatalogue& catalogue,
                                              std::int64_t media_id, std::string_view concept_id,
                                              AutoTagStatus status) {
  if (find_concept(catalogue, concept_id) == nullptr) return false;
  auto stmt = conn.prepare_cached(
      std::string("UPDATE auto_tag SET status=?3 WHERE media_id=?1 AND concept_id=?2") + kCurrentScanOfRow);
  if (!stmt) return db_err(stmt);
  Status<DbError> b = stmt->bind_int64(1, media_id);
  if (b) b = stmt->bind_text(2, concept_id);
  if (b) b = stmt->bind_text(3, auto_tag_status_word(status));
  if (b) b = stmt->run();
  if (!b) return Err(std::move(b.error()));
  // Media id and concept id together pick at most one row. Setting the status a tag already has
  // still counts as a change, so false means that there is no such tag or its scan is not current.
  return conn.changes() == 1;
}

}  // namespace torvel
