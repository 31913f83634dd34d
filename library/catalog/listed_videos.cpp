// Which videos the library views list: the lookup of their current thumbnails in thumbs.db.
#include "library/catalog/listed_videos.h"

#include <algorithm>
#include <string>

#include "library/db/in_list.h"
#include "library/db/open.h"
#include "library/db/thumb_revision.h"

namespace torvel {

// Gives one flag per entry of `video_ids`, in the same order: all start false, and only an id the
// query returns turns its flag true. The first error is the whole result, with the flags set so
// far dropped.
Result<std::vector<bool>, DbError> videos_with_current_thumbnails(Connection& thumbs,
                                                                  std::span<const std::int64_t> video_ids) {
  std::vector<bool> current(video_ids.size(), false);
  std::string sql;
  std::size_t sql_ids = 0;
  // The batch's positions ordered by id, to find each returned id among them.
  std::vector<std::size_t> by_id;
  auto looked_up = for_each_in_chunk(video_ids, [&](std::span<const std::int64_t> chunk) -> Status<DbError> {
    const std::size_t n = chunk.size();
    // The text depends only on the number of ids, so chunks of equal size share it.
    if (n != sql_ids) {
      // Placeholders start at 2 because parameter 1 is the revision.
      sql = kCurrentThumbIdsAmongSql + in_list_placeholders(n, 2) + ")";
      sql_ids = n;
    }
    auto stmt = thumbs.prepare_cached(sql);
    if (!stmt) return Err(std::move(stmt.error()));
    if (auto b = stmt->bind_int64(1, kCurrentThumbRevision); !b) return b;
    if (auto b = bind_in_list(*stmt, chunk, 2); !b) return b;
    // Works only because each chunk is a view into `video_ids`, not a copy.
    const std::size_t start = static_cast<std::size_t>(chunk.data() - video_ids.data());
    by_id.resize(n);
    for (std::size_t i = 0; i < n; ++i) by_id[i] = start + i;
    // Sorts positions, not ids, so the caller's order survives: for ids {30, 10, 30} position 1
    // comes first, and a returned 30 sets flags 0 and 2.
    std::sort(by_id.begin(), by_id.end(),
              [&](std::size_t a, std::size_t b) { return video_ids[a] < video_ids[b]; });
    for (;;) {
      auto row = stmt->step();
      if (!row) return Err(std::move(row.error()));
      // Ends this chunk only.
      if (!*row) return {};
      auto id = stmt->column_int64(0);
      if (!id) return Err(std::move(id.error()));
      auto at = std::lower_bound(by_id.begin(), by_id.end(), *id, [&](std::size_t position, std::int64_t value) {
        return video_ids[position] < value;
      });
      for (; at != by_id.end() && video_ids[*at] == *id; ++at) current[*at] = true;
    }
  });
  if (!looked_up) return Err(std::move(looked_up.error()));
  return current;
}

Result<std::vector<bool>, DbError> listed_videos(const std::filesystem::path& thumbs_db,
                                                 std::span<const std::int64_t> video_ids) {
  // Without videos, thumbs.db is never opened, so it cannot fail the call.
  if (video_ids.empty()) return std::vector<bool>{};
  auto thumbs = open_thumbs_db_readonly(thumbs_db);
  if (!thumbs) return Err(std::move(thumbs.error()));
  return videos_with_current_thumbnails(*thumbs, video_ids);
}

}  // namespace torvel
