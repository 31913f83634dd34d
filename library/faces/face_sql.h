// The SQL fragments every face statement shares: when a face counts (its photo visible, see
// visible_media.h, with a scan of the current model for the file's current version). Statements
// that use them join `face f`, `media m` and `folder fd`, and `face_scan s` on the scan.
#pragma once

#include <cstdint>

namespace torvel::face_sql {

// The face model revision every scan row carries.
inline constexpr std::int64_t kFaceModelRevision = 1;

inline constexpr const char* kCurrentScanJoin =
    " JOIN face_scan s ON s.media_id=m.id AND s.size=m.size"
    " AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) AND s.model_rev=1";

}  // namespace torvel::face_sql
