// The revisions of the thumbnails in thumbs.db (the `rev` column of `thumb`). The scan stores the
// quick thumbnail it found inside the file at the lower revision; the thumbnail builder replaces it
// with its own at the current one. Only a thumbnail of the current revision or more counts as
// current: it lets a video into the grid and spares its item a builder job. The numbers are part
// of the file format.
#pragma once

#include <cstdint>

namespace torvel {

inline constexpr std::int64_t kQuickThumbRevision = 1;
inline constexpr std::int64_t kCurrentThumbRevision = 2;

// The start of the read of which media among a list hold a current thumbnail: ?1 is the current
// revision, the caller appends the ids' placeholders from ?2 and the closing ")".
inline constexpr const char* kCurrentThumbIdsAmongSql =
    "SELECT media_id FROM thumb WHERE rev >= ?1 AND media_id IN (";

}  // namespace torvel
