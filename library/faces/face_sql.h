// The SQL fragments every face statement shares: when a face counts (its photo in a managed folder,
// with a scan of the current model for the file's current version, and not a hidden duplicate copy).
// Statements that use them join `face f`, `media m` and `folder fd`, and `face_scan s` on the scan.
#pragma once

#include <cstdint>

namespace torvel::face_sql {

// The face model revision every scan row carries.
inline constexpr std::int64_t kFaceModelRevision = 1;

inline constexpr const char* kCurrentScanJoin =
    " JOIN face_scan s ON s.media_id=m.id AND s.size=m.size"
    " AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) AND s.model_rev=1";

inline constexpr const char* kNotHiddenCopy =
    " (m.duplicate_of IS NULL OR m.star!=0 OR m.rotate!=0 OR m.edit IS NOT NULL"
    " OR EXISTS(SELECT 1 FROM tag t WHERE t.media_id=m.id)"
    " OR EXISTS(SELECT 1 FROM edit_history h WHERE h.media_id=m.id))";

}  // namespace torvel::face_sql
