// The automatic-tag snapshots of the sidecars: reading one from the catalogue, taking one over
// during a scan, and writing the snapshots of some photos into their folders' sidecars.
#include "indexer/sidecar/auto_tag_sidecars.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "library/annotations/annotation_store.h"
#include "library/auto_tags/auto_tag_snapshots.h"
#include "library/auto_tags/auto_tag_store.h"
#include "library/auto_tags/embedding.h"
#include "library/catalog/folder_root.h"
#include "library/catalog/path_key.h"
#include "library/db/open.h"

namespace torvel {
namespace {

// Carries automatic tags between catalogue rows and sidecar snapshots. Outward,
// write_auto_tag_sidecars reads each item through read_auto_tag_snapshot, groups the results by
// folder and then writes the files. Inward, import_builtin_sidecar_auto_tags checks a snapshot and
// passes it to import_sidecar_auto_tags, which replaces the item's rows in one transaction. Review
// statuses are cast by number in both directions, so the values of the two enums must stay in
// step.
AutoTagStatus status_code(ReviewStatus status) { return static_cast<AutoTagStatus>(status); }

}  // namespace

Result<std::optional<AutoTagSnapshot>, DbError> read_auto_tag_snapshot(Connection& conn, std::int64_t media_id) {
  auto scan = read_managed_auto_tag_scan(conn, media_id);
  if (!scan) return Err(std::move(scan.error()));
  if (!*scan) return std::optional<AutoTagSnapshot>{};
  // The tag list may stay empty: a scan that has no tags still gives a snapshot, which is
  // different from having none.
  AutoTagSnapshot snapshot{
      (*scan)->size, (*scan)->mtime_ns, std::move((*scan)->model_key), (*scan)->vocab_rev, {}};
  auto tags = read_auto_tag_rows(conn, media_id);
  if (!tags) return Err(std::move(tags.error()));
  for (StoredAutoTag& tag : *tags) {
    snapshot.tags.push_back(ReviewTag{std::move(tag.concept_id), static_cast<float>(tag.score),
                                      static_cast<ReviewStatus>(tag.status)});
  }
  return std::optional<AutoTagSnapshot>{std::move(snapshot)};
}

bool is_valid_auto_tag_snapshot(const AutoTagCatalogue& catalogue, const AutoTagSnapshot& snapshot) {
  std::vector<TagScore> tags;
  // The list check works on concept ids and scores; the review statuses take no part in it.
  for (const ReviewTag& tag : snapshot.tags) tags.push_back(TagScore{tag.concept_id, tag.score});
  return is_valid_model_key(snapshot.model_key) && snapshot.vocab_rev >= 1 &&
         snapshot.vocab_rev <= kAutoTagVocabRev && is_valid_tag_list(catalogue, tags);
}

Result<bool, DbError> import_sidecar_auto_tags(Connection& conn, const AutoTagCatalogue& catalogue,
                                               std::int64_t media_id, const AutoTagSnapshot& snapshot) {
  // Checked before the transaction opens, so invalid input never takes the database's write lock.
  if (!is_valid_auto_tag_snapshot(catalogue, snapshot)) return Err(invalid_auto_tag_input());
  // An immediate transaction takes the write lock at its start, so no other connection can change
  // the file version between the comparison below and the writes.
  return with_transaction(conn, TransactionMode::Immediate, [&]() -> Result<bool, DbError> {
    auto version = read_managed_file_version(conn, media_id);
    if (!version) return Err(std::move(version.error()));
    // Nothing is written before this point, so ending the transaction keeps the database as it was.
    if (!*version || (*version)->first != snapshot.size || (*version)->second != snapshot.mtime_ns) return false;
    if (auto d = delete_auto_tags(conn, media_id); !d) return Err(std::move(d.error()));
    // Stores the snapshot's own vocabulary revision, not the current one, so a result from an
    // older vocabulary remains recognisable as such.
    auto scan = write_imported_auto_tag_scan(conn, media_id, snapshot.size, snapshot.mtime_ns, snapshot.model_key,
                                             snapshot.vocab_rev);
    if (!scan) return Err(std::move(scan.error()));
    // Suggestions of an older vocabulary are dropped; the user's reviews stay.
    const bool current = snapshot.vocab_rev == kAutoTagVocabRev;
    for (const ReviewTag& tag : snapshot.tags) {
      if (!current && tag.status == ReviewStatus::Suggested) continue;
      auto b =
          insert_auto_tag(conn, media_id, tag.concept_id, static_cast<double>(tag.score), status_code(tag.status));
      if (!b) return Err(std::move(b.error()));
    }
    // True even when no tag was inserted, as for an older snapshot that holds suggestions alone;
    // the scan row has been taken over all the same.
    return true;
  });
}

Result<bool, std::string> import_builtin_sidecar_auto_tags(Connection& conn, std::int64_t media_id,
                                                           const AutoTagSnapshot& snapshot) {
  auto catalogue = auto_tag_catalogue();
  if (!catalogue) return Err(std::move(catalogue.error()));
  // import_sidecar_auto_tags makes the same check but answers with an error; checking here first
  // turns a bad snapshot into false.
  if (!is_valid_auto_tag_snapshot(**catalogue, snapshot)) {
    std::fprintf(stderr, "[scan] the automatic tags of media %lld in its sidecar are not valid; left out\n",
                 static_cast<long long>(media_id));
    return false;
  }
  auto imported = import_sidecar_auto_tags(conn, **catalogue, media_id, snapshot);
  if (!imported) return Err(imported.error().text());
  // False here means that the item or its file version did not match. The caller gets the same
  // value for an invalid snapshot, which differs only by the message on standard error.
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
    auto location = read_media_location(*conn, id);
    if (!location) return Err(std::move(location.error()));
    if (!*location) continue;
    auto& [folder, name] = **location;
    auto& group = groups[path_key(folder)];
    // The first spelling met is the one written to and reported: "/p" followed by "/p/" leaves
    // "/p" for both items.
    if (group.first.empty()) group.first = folder;
    // An id given twice puts its name into the group twice.
    group.second.emplace_back(std::move(name), std::move(**snapshot));
  }
  // Read before the first sidecar is written, so a database error here cannot leave some folders
  // written and others not.
  auto roots = stored_root_paths(*conn);
  if (!roots) return Err(std::move(roots.error()));

  std::vector<std::string> failed;
  for (const auto& [key, group] : groups) {
    const std::string root = folder_write_root(*roots, group.first);
    // A folder that fails is noted and the loop goes on, so one unwritable folder does not hold
    // back the rest.
    if (!write_sidecar_auto_tags(group.first, group.second, root)) failed.push_back(group.first);
  }
  // The groups come in the order of their path keys, which need not be the byte order of the
  // stored paths; std::unique also removes only neighbouring duplicates.
  std::sort(failed.begin(), failed.end());
  failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
  return failed;
}

}  // namespace torvel
