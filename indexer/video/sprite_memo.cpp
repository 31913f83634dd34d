// The failed-sprite memo.
#include "indexer/video/sprite_memo.h"

namespace torvel {

// Remembers failures per media id under one mutex, and the free functions at the end pass their
// calls to a single shared memo. A lookup can also change the map, since it drops an entry that no
// longer matches.
bool FailedSpriteMemo::failed_unchanged(std::int64_t media_id, const std::filesystem::path& path,
                                        const FileStamp& stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(media_id);
  if (it == entries_.end()) return false;
  if (it->second.path == path && it->second.stamp == stamp) return true;
  // The stale entry could not match this file, so it goes now; a new failure has to be recorded
  // again.
  entries_.erase(it);
  return false;
}

void FailedSpriteMemo::record(std::int64_t media_id, const std::filesystem::path& path, const FileStamp& stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.insert_or_assign(media_id, Entry{path, stamp});
}

void FailedSpriteMemo::forget(std::int64_t media_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(media_id);
}

FailedSpriteMemo& failed_sprite_memo() {
  // Initialization of a local static is thread-safe, so simultaneous first callers get the same
  // memo.
  static FailedSpriteMemo memo;
  return memo;
}

bool sprite_failed_unchanged(std::int64_t media_id, const std::filesystem::path& path, const FileStamp& stamp) {
  return failed_sprite_memo().failed_unchanged(media_id, path, stamp);
}
void record_sprite_failure(std::int64_t media_id, const std::filesystem::path& path, const FileStamp& stamp) {
  failed_sprite_memo().record(media_id, path, stamp);
}
void forget_sprite_failure(std::int64_t media_id) { failed_sprite_memo().forget(media_id); }

}  // namespace torvel
