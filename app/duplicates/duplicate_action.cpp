// The trash of one item keeps the target and its keeper open from before their re-proof until the
// move is over, and moves the file only when the re-proof's canonical paths are the ones opened
// and the file is still the version the re-proof read.
#include "app/duplicates/duplicate_action.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "indexer/duplicates/duplicate_removal.h"
#include "indexer/duplicates/duplicate_reproof.h"
#include "indexer/duplicates/duplicate_selection.h"
#include "indexer/duplicates/duplicate_trash.h"
#include "library/core/json_writer.h"

namespace torvel {
namespace {

// The group is a position in the action's private copy of the groups. That copy is not resized
// while items are handled, so the position stays valid for the whole run.
struct IndexEntry {
  std::int64_t keep_id = 0;
  std::size_t group = 0;
};

// The key of the item's failure; none when it was trashed.
std::optional<DuplicateErrorKind> trash_one(const LibraryPaths& paths, const DuplicateGroup& group,
                                            std::int64_t id, const TrashMover& trash) {
  // Returns a pointer into group.items, or null when the id is not in this group. The pointer is
  // good only while the group is left unchanged.
  const auto find = [&](std::int64_t wanted) -> const DuplicateItem* {
    for (const DuplicateItem& item : group.items) {
      if (item.id == wanted) return &item;
    }
    return nullptr;
  };
  const DuplicateItem* target_item = find(id);
  const DuplicateItem* keeper_item = find(group.keep_id);
  if (target_item == nullptr || keeper_item == nullptr) return DuplicateErrorKind::InvalidSelection;
  auto target = open_duplicate_target(target_item->path);
  if (!target) return DuplicateErrorKind::Io;
  auto keeper = open_duplicate_target(keeper_item->path);
  if (!keeper) return DuplicateErrorKind::Io;
  // Only checks that the opened file can still be examined. The stamp that guards the move is the
  // one from the re-proof below, not this one.
  if (!held_file_stamp(*target)) return DuplicateErrorKind::Io;
  // The span presents this one group as the whole list, so the proof covers just this pair and the
  // group is not copied.
  auto pair = validate_duplicate_group(paths, std::span(&group, 1), id, group.keep_id);
  if (!pair) return pair.error().kind;
  // Equal paths tie the proof to the two files already open. If a path led to one file when opened
  // and to another during the proof, the item is reported as stale and nothing is moved.
  if (pair->target_path != target->canonical() || pair->keeper_path != keeper->canonical()) {
    return DuplicateErrorKind::StaleItem;
  }
  if (!recycle_file(pair->target_path, *target, pair->target_stamp, trash)) return DuplicateErrorKind::Io;
  return std::nullopt;
}

// For items whose file was not moved by this action. The case of a file already in the trash is
// built separately, with the flag set to true.
DuplicateFailure failure(std::int64_t id, DuplicateErrorKind kind) {
  return {id, duplicate_error_text(kind), false};
}

}  // namespace

// The groups arrive as finished JSON text, so they are inserted raw; writing them as a value would
// turn them into one quoted string.
std::string serialize_duplicate_action_result(const DuplicateActionResult& r) {
  JsonWriter w;
  w.begin_object();
  w.key("completed").begin_array();
  for (std::int64_t id : r.completed) w.value(id);
  w.end_array();
  w.key("failed").begin_array();
  for (const DuplicateFailure& f : r.failed) {
    w.begin_object();
    w.key("id").value(f.id);
    w.key("message").value(f.message);
    w.key("alreadyTrashed").value(f.already_trashed);
    w.end_object();
  }
  w.end_array();
  w.key("groups").raw(serialize_duplicate_groups(r.groups));
  w.end_object();
  return w.take();
}

std::vector<DuplicateGroup> finish_duplicate_action(DuplicateReviewState& state,
                                                    const std::vector<std::int64_t>& completed) {
  // The lock is held until return, so clearing busy, pruning the groups and copying them out
  // appear to other threads as one step. In a group of three with two items completed, one is
  // left, and the whole group is dropped because nothing remains to compare it with.
  auto record = state.review.lock();
  if (!record) return {};
  (*record)->busy = false;
  const std::set<std::int64_t> done(completed.begin(), completed.end());
  std::vector<DuplicateGroup>& groups = (*record)->groups;
  for (DuplicateGroup& g : groups) {
    std::erase_if(g.items, [&](const DuplicateItem& item) { return done.contains(item.id); });
  }
  std::erase_if(groups, [](const DuplicateGroup& g) { return g.items.size() < 2; });
  (*record)->status.groups = groups.size();
  return groups;
}

// Claims the review, checks the request, handles items one by one, drops their rows together and
// releases the review. Each return after busy is set goes through finish_duplicate_action; a new
// early return must do the same, or later actions are refused as busy.
Result<DuplicateActionResult> run_duplicate_action(DuplicateReviewState& state, const LibraryPaths& paths,
                                                   const DuplicateActionRequest& request,
                                                   const TrashMover& trash) {
  if (request.selected_ids.empty()) return Err(duplicate_message("duplicates.select_items"));
  std::vector<DuplicateGroup> groups;
  {
    // Testing and setting busy under one lock keeps two actions from both starting. The groups are
    // copied so that the slow file work below runs without holding the lock.
    auto record = state.review.lock();
    if (!record) return Err(duplicate_message("duplicates.lock_failed"));
    if ((*record)->busy || (*record)->status.state != "done") return Err(duplicate_message("duplicates.busy"));
    (*record)->busy = true;
    groups = (*record)->groups;
  }
  if (auto valid = validate_duplicate_selection(paths, groups, request.selected_ids, request.keepers); !valid) {
    // The empty list marks no item as completed; the call is made to release the review.
    finish_duplicate_action(state, {});
    return Err(duplicate_error_text(valid.error().kind));
  }

  std::unordered_map<std::int64_t, IndexEntry> index;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const DuplicateItem& item : groups[g].items) index[item.id] = {groups[g].keep_id, g};
  }

  DuplicateActionResult result;
  std::vector<std::int64_t> handled;
  for (std::int64_t id : request.selected_ids) {
    auto entry = index.find(id);
    if (entry == index.end()) {
      result.failed.push_back(failure(id, DuplicateErrorKind::InvalidSelection));
      continue;
    }
    const DuplicateGroup& group = groups[entry->second.group];
    if (request.action == DuplicateAction::Trash) {
      if (auto failed = trash_one(paths, group, id, trash)) {
        result.failed.push_back(failure(id, *failed));
        continue;
      }
    } else if (auto pair = validate_duplicate_group(paths, std::span(&group, 1), id, group.keep_id); !pair) {
      // Excluding needs the same fresh proof as trashing but touches no file, so a refused item is
      // simply reported and the loop goes on.
      result.failed.push_back(failure(id, pair.error().kind));
      continue;
    }
    handled.push_back(id);
  }

  if (!handled.empty()) {
    const bool exclude = request.action == DuplicateAction::Exclude;
    auto removed = remove_duplicate_items(paths, handled, exclude);
    // A trashed file cannot be treated as unhandled when its row stays behind. If ids 4 and 7 are
    // trashed and the removal fails, both appear in completed and also in failed with
    // already_trashed set. If an exclusion fails, they appear in failed only.
    if (removed || !exclude) result.completed.insert(result.completed.end(), handled.begin(), handled.end());
    if (!removed) {
      for (std::int64_t id : handled) {
        result.failed.push_back(
            exclude ? failure(id, removed.error().kind)
                    : DuplicateFailure{id, duplicate_message("duplicates.failure_after_trash"), true});
      }
    }
  }
  result.groups = finish_duplicate_action(state, result.completed);
  return result;
}

}  // namespace torvel
