// The check of a whole action request against the groups the user was shown and against the
// library and the files as they are now, before anything is changed. Its two pieces are called
// again for each single item by the re-proof just before acting (duplicate_reproof.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "indexer/duplicates/duplicate_error.h"
#include "indexer/duplicates/duplicate_records.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/library_paths.h"

namespace torvel {

inline constexpr const char* kKeeperMismatchText = "保持対象の指定が検出結果と一致しません";
inline constexpr const char* kBadSelectionText = "選択項目が重複しているか、保持対象を含みます";
inline constexpr const char* kBadGroupText = "重複groupの形式が不正です";
inline constexpr const char* kIdInTwoGroupsText = "複数groupに同じIDがあります";
inline constexpr const char* kNotShownText = "選択項目が表示中のgroupにありません";
inline constexpr const char* kKeeperNotShownText = "保持項目が表示中のgroupにありません";

// Every item id of the checked groups → (its group, the item); pointers into the checked list,
// valid while it lives.
using SelectionIndex = std::unordered_map<std::int64_t, std::pair<const DuplicateGroup*, const DuplicateItem*>>;

// The shape of a request: the keepers are exactly the groups' keepers (any order, each once); the
// selection is not empty, repeats no id and holds no keeper; every group has two items or more and
// holds its keeper; no id is in two groups; every selected id is shown. Errors: InvalidSelection
// with one of the fixed texts above, the first failing check in that order.
Result<SelectionIndex, DuplicateError> check_duplicate_selection(std::span<const DuplicateGroup> groups,
                                                                 std::span<const std::int64_t> selected,
                                                                 std::span<const std::int64_t> keepers);

// The shape check, then every selected item and the keeper of its group re-read and compared with
// what was shown (check_duplicate_item_unchanged) on a private read-only connection. The first
// failure is returned: Database (the open), the loader's, or the comparison's. Changes nothing.
Status<DuplicateError> validate_duplicate_selection(const LibraryPaths& paths,
                                                    std::span<const DuplicateGroup> groups,
                                                    std::span<const std::int64_t> selected,
                                                    std::span<const std::int64_t> keepers);

// The item as it is now: its row (managed folders only; none when there is no such row), with
// the file's current size and stamp and the annotation flag including a current accepted
// automatic tag. Errors: Database (the query, a kind beyond 32 bits, the tag query), the path's
// errors, StaleItem with the system's text when the file cannot be opened or examined.
Result<std::optional<DuplicateItem>, DuplicateError> load_current_duplicate_item(Connection& library,
                                                                                 std::int64_t id);

}  // namespace torvel
