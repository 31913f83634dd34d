// The common sequence of the annotation operations and its four members.
//
// Order of steps, and why: the value is checked before anything is locked or opened; the ids are
// grouped by folder so each sidecar is rewritten once; all sidecars are written before
// library_writer_lock is taken, so no file I/O ever happens under the writer lock; the catalogue
// statements then run for every item, also of folders whose sidecar failed, so the user's change
// is never lost.
#include "indexer/sidecar/annotation_operations.h"

#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/annotation_writers.h"
#include "library/annotations/annotation_store.h"
#include "library/annotations/folder_sidecar_time.h"
#include "library/catalog/folder_root.h"
#include "library/unicode/unicode_text.h"
#include "library/db/open.h"
#include "library/db/writer_lock.h"

namespace torvel {
namespace {

struct FolderItems {
  std::int64_t folder_id = 0;
  std::string folder_path;
  std::string root;  // the root the folder's sidecar is written from (folder_write_root)
  std::vector<std::pair<std::int64_t, std::string>> items;  // (media id, file name)
};

struct Member {
  // The folder's sidecar write; `found` receives the sidecar's time as the write found it.
  std::function<Result<SidecarTime, SidecarError>(const FolderItems&, SidecarTime* found)> write_sidecar;
  // The catalogue write of one item.
  std::function<Status<DbError>(Connection&, std::int64_t media_id)> write_item;
};

std::vector<std::string> item_names(const FolderItems& group) {
  std::vector<std::string> names;
  names.reserve(group.items.size());
  for (const auto& item : group.items) names.push_back(item.second);
  return names;
}

// Looks up every id; an id whose row is missing or unreadable is skipped.
Result<std::vector<FolderItems>> group_by_folder(Connection& conn, std::span<const std::int64_t> ids) {
  auto found = look_up_media_folders(conn, ids);
  if (!found) return Err(found.error().text());
  std::map<std::pair<std::int64_t, std::string>, FolderItems> groups;
  for (MediaInFolder& item : *found) {
    auto& group = groups[{item.folder_id, item.folder_path}];
    group.folder_id = item.folder_id;
    group.folder_path = std::move(item.folder_path);
    group.items.emplace_back(item.media_id, std::move(item.filename));
  }
  auto roots = stored_root_paths(conn);
  if (!roots) return Err(roots.error().text());
  std::vector<FolderItems> ordered;
  ordered.reserve(groups.size());
  for (auto& [key, group] : groups) {
    group.root = folder_write_root(*roots, group.folder_path);
    ordered.push_back(std::move(group));
  }
  return ordered;
}

Result<FailedSidecarFolders> run_annotation(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                            const Member& member) {
  auto edit_guard = edit_operation_lock().lock();
  if (!edit_guard) return Err(kEditLockPoisonedText);

  FailedSidecarFolders failed;
  {
    auto conn = open_library_db(paths.library_db);
    if (!conn) return Err(conn.error().text());
    // One read transaction for all the lookups: outside one, SQLite takes and drops its file locks
    // for every id, which is most of the time of a call over hundreds of thousands of ids.
    auto groups = with_transaction(*conn, TransactionMode::Deferred, [&]() -> Result<std::vector<FolderItems>> {
      return group_by_folder(*conn, ids);
    });
    if (!groups) return Err(std::move(groups.error()));
    auto set_folder_time = [&](std::int64_t folder_id, SidecarTime time) -> Status<std::string> {
      auto done = mark_folder_sidecar_time(*conn, folder_id, time);
      if (!done) return Err(done.error().text());
      return {};
    };

    // Before any sidecar is written, each folder's recorded time is replaced by one that no sidecar
    // has, in a transaction of its own. Whatever stops the call from here on (a locked catalogue, a
    // kill), the next scan then finds the folder changed and takes the sidecar over, so catalogue
    // and sidecar agree again.
    std::vector<SidecarTime> recorded(groups->size());
    auto marked = with_library_write(*conn, TransactionMode::Immediate, [&]() -> Status<std::string> {
      for (std::size_t i = 0; i < groups->size(); ++i) {
        auto stored = query_folder_sidecar_mtime(*conn, (*groups)[i].folder_id);
        if (!stored) return Err(stored.error().text());
        recorded[i] = *stored;
        auto done = set_folder_time((*groups)[i].folder_id, kUnmatchedSidecarTime);
        if (!done) return done;
      }
      return {};
    });
    if (!marked) return Err(std::move(marked.error()));

    struct Outcome {
      bool written = false;
      SidecarTime time;   // after the write
      SidecarTime found;  // as the write found it
    };
    std::vector<Outcome> outcomes(groups->size());
    for (std::size_t i = 0; i < groups->size(); ++i) {
      auto written = member.write_sidecar((*groups)[i], &outcomes[i].found);
      if (written) {
        outcomes[i].written = true;
        outcomes[i].time = *written;
      } else {
        failed.push_back((*groups)[i].folder_path);  // the writer's error is not passed on
      }
    }

    auto committed = with_library_write(*conn, TransactionMode::Deferred, [&]() -> Status<std::string> {
      for (std::size_t i = 0; i < groups->size(); ++i) {
        const FolderItems& group = (*groups)[i];
        const Outcome& outcome = outcomes[i];
        // The new time is recorded only when the sidecar agreed with the catalogue before this
        // change (its time was the recorded one), since both then took the same change. A sidecar
        // that was not written is as it was, and so gets its old time back; one that had changed
        // behind the catalogue's back keeps the unmatched time and is taken over by the next scan.
        std::optional<SidecarTime> time;
        if (!outcome.written) {
          time = recorded[i];
        } else if (outcome.found == recorded[i]) {
          time = outcome.time;
        }
        if (time) {
          if (auto done = set_folder_time(group.folder_id, *time); !done) return done;
        }
        for (const auto& item : group.items) {
          const std::int64_t media_id = item.first;
          auto done = member.write_item(*conn, media_id);
          if (!done) return Err(done.error().text());
        }
      }
      return {};
    });
    if (!committed) return Err(std::move(committed.error()));
  }  // the connection closes before edit_operation_lock is released
  return failed;
}

}  // namespace

std::uint16_t rotated_angle(std::int32_t current, std::int32_t delta) {
  const auto sum =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(current) + static_cast<std::uint32_t>(delta));
  std::int32_t r = sum % 360;
  if (r < 0) r += 360;
  return static_cast<std::uint16_t>((r / 90) * 90);
}

Result<FailedSidecarFolders> set_star_in_library(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                                 bool star) {
  Member member{[star](const FolderItems& group, SidecarTime* found) {
                  return write_sidecar_star(group.folder_path, item_names(group), star, found, group.root);
                },
                [star](Connection& conn, std::int64_t media_id) { return set_media_star(conn, media_id, star); }};
  return run_annotation(paths, ids, member);
}

Result<FailedSidecarFolders> set_rating_in_library(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                                   std::uint8_t rating) {
  if (rating > 5) return Err(kRatingRangeText);
  Member member{
      [rating](const FolderItems& group, SidecarTime* found) {
        std::vector<std::pair<std::string, std::uint8_t>> pairs;
        for (const auto& item : group.items) pairs.emplace_back(item.second, rating);
        return write_sidecar_rating(group.folder_path, pairs, found, group.root);
      },
      [rating](Connection& conn, std::int64_t media_id) { return set_media_rating(conn, media_id, rating); }};
  return run_annotation(paths, ids, member);
}

Result<FailedSidecarFolders> edit_tag_in_library(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                                 std::string_view tag, bool add) {
  const std::string trimmed = trim_unicode_whitespace(tag);
  if (trimmed.empty()) return Err(kEmptyTagText);
  Member member{[&trimmed, add](const FolderItems& group, SidecarTime* found) {
                  return write_sidecar_tags(group.folder_path, item_names(group), trimmed, add, found, group.root);
                },
                [&trimmed, add](Connection& conn, std::int64_t media_id) {
                  return add ? add_media_tag(conn, media_id, trimmed) : remove_media_tag(conn, media_id, trimmed);
                }};
  return run_annotation(paths, ids, member);
}

Result<FailedSidecarFolders> rotate_in_library(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                               std::int32_t delta) {
  // Phase 1, without a lock: every new angle from the catalogue as it stands before any change.
  std::map<std::int64_t, std::uint16_t> angle_by_media;
  std::map<std::pair<std::string, std::string>, std::uint16_t> angle_by_file;
  {
    auto conn = open_library_db_readonly(paths.library_db);
    if (!conn) return Err(conn.error().text());
    auto rotations = read_media_rotations(*conn, ids);
    if (!rotations) return Err(rotations.error().text());
    for (MediaRotation& item : *rotations) {
      if (item.rotate < INT32_MIN || item.rotate > INT32_MAX) continue;
      const std::uint16_t angle = rotated_angle(static_cast<std::int32_t>(item.rotate), delta);
      angle_by_media[item.media_id] = angle;
      angle_by_file[{std::move(item.folder_path), std::move(item.filename)}] = angle;
    }
  }
  auto lookup = [](const auto& map, const auto& key) -> std::uint16_t {
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
  };
  Member member{[&](const FolderItems& group, SidecarTime* found) {
                  std::vector<std::pair<std::string, std::uint16_t>> pairs;
                  for (const auto& item : group.items) {
                    pairs.emplace_back(item.second,
                                       lookup(angle_by_file, std::make_pair(group.folder_path, item.second)));
                  }
                  return write_sidecar_rotate(group.folder_path, pairs, found, group.root);
                },
                [&](Connection& conn, std::int64_t media_id) {
                  return set_media_rotation(conn, media_id, lookup(angle_by_media, media_id));
                }};
  return run_annotation(paths, ids, member);
}

}  // namespace torvel
