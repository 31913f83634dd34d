/*
 * Checks an action request in two stages. The first works on memory alone: it compares the request
 * with the shown groups and builds an index from item id to group and item. The second uses that
 * index to reload the selected items and their keepers from the library and the disk and compares
 * each with what was shown. The index points into the caller's groups, so these must outlive it.
 */
#include "indexer/duplicates/duplicate_selection.h"

#include <set>
#include <unordered_set>

#include "indexer/duplicates/duplicate_checks.h"
#include "indexer/files/bounded_read.h"
#include "library/core/path_text.h"
#include "library/db/open.h"

namespace torvel {
namespace {

DuplicateError invalid(const char* text) { return {text, DuplicateErrorKind::InvalidSelection}; }

}  // namespace

Result<SelectionIndex, DuplicateError> check_duplicate_selection(std::span<const DuplicateGroup> groups,
                                                                 std::span<const std::int64_t> selected,
                                                                 std::span<const std::int64_t> keepers) {
  std::set<std::int64_t> group_keepers;
  for (const DuplicateGroup& g : groups) group_keepers.insert(g.keep_id);
  // Fewer distinct keepers than groups means that two groups name the same one.
  if (group_keepers.size() < groups.size()) return Err(invalid(kKeeperMismatchText));
  const std::set<std::int64_t> sent(keepers.begin(), keepers.end());
  // Both sizes are needed: for keepers 1 and 2, the list 1, 2, 2 has the right set but one entry
  // too many. With equal sizes, the one-way containment test below proves the sets equal.
  if (sent.size() != groups.size() || keepers.size() != groups.size()) return Err(invalid(kKeeperMismatchText));
  for (std::int64_t k : sent) {
    if (!group_keepers.contains(k)) return Err(invalid(kKeeperMismatchText));
  }

  const std::set<std::int64_t> chosen(selected.begin(), selected.end());
  if (selected.empty() || chosen.size() != selected.size()) return Err(invalid(kBadSelectionText));
  for (std::int64_t id : selected) {
    if (group_keepers.contains(id)) return Err(invalid(kBadSelectionText));
  }

  SelectionIndex index;
  // Covers the unselected items too, since the keepers are looked up in the index later. An id
  // seen before is refused, whether it came from another group or from this one.
  for (const DuplicateGroup& g : groups) {
    bool has_keeper = false;
    for (const DuplicateItem& item : g.items) has_keeper = has_keeper || item.id == g.keep_id;
    if (g.items.size() < 2 || !has_keeper) return Err(invalid(kBadGroupText));
    for (const DuplicateItem& item : g.items) {
      if (!index.emplace(item.id, std::pair{&g, &item}).second) return Err(invalid(kIdInTwoGroupsText));
    }
  }
  for (std::int64_t id : selected) {
    if (!index.contains(id)) return Err(invalid(kNotShownText));
  }
  return index;
}

Status<DuplicateError> validate_duplicate_selection(const LibraryPaths& paths,
                                                    std::span<const DuplicateGroup> groups,
                                                    std::span<const std::int64_t> selected,
                                                    std::span<const std::int64_t> keepers) {
  auto index = check_duplicate_selection(groups, selected, keepers);
  if (!index) return Err(std::move(index.error()));
  auto library = open_library_db_readonly(paths.library_db);
  if (!library) return Err(duplicate_db_error(library.error()));

  // Each keeper once, however many of its group's items are selected.
  std::set<std::int64_t> recheck(selected.begin(), selected.end());
  // at() cannot fail, because the shape check has found each selected id in the index. Selecting 3
  // and 2 from a group kept by 1 gives 1, 2, 3; the set is walked in ascending order, so the
  // lowest failing id is the one reported.
  for (std::int64_t id : selected) recheck.insert(index->at(id).first->keep_id);
  for (std::int64_t id : recheck) {
    auto entry = index->find(id);
    if (entry == index->end()) return Err(invalid(kKeeperNotShownText));
    auto current = load_current_duplicate_item(*library, id);
    if (!current) return Err(std::move(current.error()));
    if (!*current) return Err(library_item_missing_error(id));
    if (auto same = check_duplicate_item_unchanged(*entry->second.second, **current); !same) {
      return Err(std::move(same.error()));
    }
  }
  return {};
}

Result<std::optional<DuplicateItem>, DuplicateError> load_current_duplicate_item(Connection& library,
                                                                                 std::int64_t id) {
  auto row = load_current_duplicate_row(library, id);
  if (!row) return Err(duplicate_database_error(row.error()));
  // An empty optional is a success that says the row is absent; the caller chooses the error.
  if (!*row) return std::optional<DuplicateItem>();
  DuplicateItem item = duplicate_item_of_row(std::move(**row));

  auto path = duplicate_item_path(item);
  if (!path) return Err(std::move(path.error()));
  item.path = path_text(*path);
  auto file = ReadOnlyFile::open(*path);
  if (!file) return Err(stale_item_error(id, file.error().text()));
  // Read through the opened file, so the stamp belongs to that file even if the name is given to
  // another one meanwhile.
  auto stamp = read_file_stamp(*file);
  if (!stamp) return Err(stale_item_error(id, stamp.error().text()));
  item.stamp = *stamp;
  // Replaces the size from the row with the size on disk.
  item.size = clamp_file_size(stamp->size);
  auto tagged = has_accepted_auto_tag(library, id, item.stamp);
  if (!tagged) return Err(std::move(tagged.error()));
  // Only ever raises the flag, so annotations already known from the row are kept.
  if (*tagged) item.has_annotations = true;
  return std::optional<DuplicateItem>(std::move(item));
}

}  // namespace torvel
