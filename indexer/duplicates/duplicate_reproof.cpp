// The steps run in a fixed order so that each way a pair can go stale is reported as itself: rows
// first, then the shown stamps, then the safe paths, then fresh fingerprints with the canonical
// paths (which must still be the shown versions), then whether the two are one file, and only then
// the full comparison.
#include "indexer/duplicates/duplicate_reproof.h"

#include <atomic>
#include <vector>

#include "indexer/duplicates/duplicate_checks.h"
#include "indexer/duplicates/duplicate_selection.h"
#include "indexer/hashing/duplicate_fingerprint.h"
#include "indexer/scan_store/duplicate_verify.h"
#include "library/core/path_text.h"
#include "library/db/open.h"

namespace torvel {

Result<ValidatedDuplicatePair, DuplicateError> validate_duplicate_group(const LibraryPaths& paths,
                                                                        std::span<const DuplicateGroup> groups,
                                                                        std::int64_t target_id,
                                                                        std::int64_t keeper_id) {
  std::vector<std::int64_t> keepers;
  for (const DuplicateGroup& g : groups) keepers.push_back(g.keep_id);
  const std::int64_t selection[] = {target_id};
  auto index = check_duplicate_selection(groups, selection, keepers);
  if (!index) return Err(std::move(index.error()));
  auto entry = index->find(target_id);
  if (entry == index->end()) return Err(DuplicateError{kTargetNotShownText, DuplicateErrorKind::InvalidSelection});
  const DuplicateGroup& group = *entry->second.first;
  const DuplicateItem& shown_target = *entry->second.second;
  if (target_id == keeper_id || keeper_id != group.keep_id) {
    return Err(DuplicateError{kKeeperTargetMismatchText, DuplicateErrorKind::InvalidSelection});
  }
  const DuplicateItem& shown_keeper = *index->at(keeper_id).second;

  auto library = open_library_db_readonly(paths.library_db);
  if (!library) return Err(duplicate_db_error(library.error()));
  auto target = load_current_duplicate_item(*library, target_id);
  if (!target) return Err(std::move(target.error()));
  if (!*target) return Err(library_item_missing_error(target_id));
  auto keeper = load_current_duplicate_item(*library, keeper_id);
  if (!keeper) return Err(std::move(keeper.error()));
  if (!*keeper) return Err(keeper_missing_error(keeper_id));
  if (auto s = check_duplicate_item_unchanged(shown_target, **target); !s) return Err(std::move(s.error()));
  if (auto s = check_duplicate_item_unchanged(shown_keeper, **keeper); !s) return Err(std::move(s.error()));

  auto target_path = duplicate_item_path(**target);
  if (!target_path) return Err(std::move(target_path.error()));
  auto keeper_path = duplicate_item_path(**keeper);
  if (!keeper_path) return Err(std::move(keeper_path.error()));
  // Each file's canonical path is the name of the descriptor its fingerprint is read through: one
  // open, and the name and the bytes are of one file.
  auto target_read = read_named_duplicate_fingerprint(*target_path);
  if (!target_read) return Err(duplicate_io_error(target_read.error()));
  auto keeper_read = read_named_duplicate_fingerprint(*keeper_path);
  if (!keeper_read) return Err(duplicate_io_error(keeper_read.error()));
  const DuplicateFingerprint& target_print = target_read->fingerprint;
  const DuplicateFingerprint& keeper_print = keeper_read->fingerprint;
  std::string target_canonical = path_text(target_read->final_path);
  std::string keeper_canonical = path_text(keeper_read->final_path);

  const auto not_identical = [&] { return stale_item_error(target_id, kNotIdenticalText); };
  if (!(target_print.stamp == shown_target.stamp) || !(keeper_print.stamp == shown_keeper.stamp) ||
      target_print.hash != keeper_print.hash) {
    return Err(not_identical());
  }
  if (same_duplicate_file(target_canonical, target_print.stamp, keeper_canonical, keeper_print.stamp)) {
    return Err(not_identical());
  }
  const std::atomic<bool> never{false};
  auto equal = verify_duplicate_bytes(*target_path, target_print.stamp, *keeper_path, keeper_print.stamp, never);
  if (!equal) return Err(duplicate_io_error(equal.error()));
  if (!*equal) return Err(not_identical());

  ValidatedDuplicatePair pair;
  pair.target_id = target_id;
  pair.keeper_id = keeper_id;
  pair.filename = (*target)->filename;
  pair.folder = (*target)->folder;
  pair.target_path = std::move(target_canonical);
  pair.keeper_path = std::move(keeper_canonical);
  pair.size = (*target)->size;
  pair.has_annotations = (*target)->has_annotations;
  pair.target_stamp = target_print.stamp;
  return pair;
}

}  // namespace torvel
