// The memory of videos whose sprite sheet could not be made: media id -> the path and file stamp
// that failed. While a video is unchanged (same path, same stamp) it is not fed to ffmpeg again on
// every hover; a changed or moved file is tried again. Memory only: empty at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "indexer/files/file_stamp.h"

namespace torvel {

class FailedSpriteMemo {
 public:
  // True when the id failed with this same path (compared component by component) and stamp.
  // An entry for another path or stamp is stale and removed.
  bool failed_unchanged(std::int64_t media_id, const std::filesystem::path& path, const FileStamp& stamp);
  // Inserts or replaces the entry of the id.
  void record(std::int64_t media_id, const std::filesystem::path& path, const FileStamp& stamp);
  // Removes the entry of the id, if any.
  void forget(std::int64_t media_id);

 private:
  struct Entry {
    std::filesystem::path path;
    FileStamp stamp;
  };
  // Held only for one map operation, never while ffmpeg runs; always taken alone.
  std::mutex mutex_;
  std::unordered_map<std::int64_t, Entry> entries_;
};

// The process-wide memo, created on first use.
FailedSpriteMemo& failed_sprite_memo();

// The three operations on the process-wide memo.
bool sprite_failed_unchanged(std::int64_t media_id, const std::filesystem::path& path, const FileStamp& stamp);
void record_sprite_failure(std::int64_t media_id, const std::filesystem::path& path, const FileStamp& stamp);
void forget_sprite_failure(std::int64_t media_id);

}  // namespace torvel
