// Which videos the library views list. A video is listed, and counted, only once thumbs.db holds
// its thumbnail of kCurrentThumbRevision or more: the page never shows a tile it cannot fill, and
// the grid, its folder groups and the timeline's month counts all count the same items. Photos
// are always listed. The grid reply and the timeline both apply this rule through these calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// For each id of `video_ids`, whether thumbs.db holds its thumbnail of kCurrentThumbRevision or
// more; looked up kInListChunk ids per statement, in order.
Result<std::vector<bool>, DbError> videos_with_current_thumbnails(Connection& thumbs,
                                                                  std::span<const std::int64_t> video_ids);

// The same answer from the thumbs.db at `thumbs_db`, opened read-only only when `video_ids` is not
// empty, so a listing without videos needs no thumbnail database. Fails with the database's error
// when the file cannot be opened or read.
Result<std::vector<bool>, DbError> listed_videos(const std::filesystem::path& thumbs_db,
                                                 std::span<const std::int64_t> video_ids);

}  // namespace torvel
