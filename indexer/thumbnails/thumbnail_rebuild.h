// Rebuilding cached thumbnails: throwing away the whole cache or one folder's rows and queueing the
// media again, giving failed videos another chance, and the row deletion they share. They run on
// the library worker thread (the rebuilds) or a command (the retry) and block until done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "indexer/thumbnails/thumbnail_builder.h"

namespace torvel {

struct FolderRebuildResult {
  std::vector<std::int64_t> ids;           // media whose rows were deleted
  std::optional<std::string> queue_error;  // rows deleted, requeue failed
  bool pause_requested = false;            // the queue's paused at the end
};

// Deletes the thumb and sprite rows of `ids` through a temporary table in one thumbs.db transaction.
Status<std::string> clear_thumbnail_rows(ThumbnailBuilder& builder, const std::vector<std::int64_t>& ids);

// Waits for the jobs in flight, empties the queue and the failure records, deletes every
// thumbnail-capable row of the managed library and queues everything again; answers that count.
Result<std::uint64_t, std::string> rebuild_all_thumbnails(ThumbnailBuilder& builder);

// The same for one managed folder; the queue is left as it is.
Result<FolderRebuildResult, std::string> rebuild_folder_thumbnails(ThumbnailBuilder& builder,
                                                                   std::int64_t folder_id);

// Forgets every failed video and queues what is missing for the whole library.
Result<std::uint64_t, std::string> requeue_failed_videos(ThumbnailBuilder& builder);

}  // namespace torvel
