// The face scan that counts for a file: a scan by the current face model of the file's current
// version (its size and modification time). A schema fact that the face statements and the
// listings' face filters share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "library/db/file_version_sql.h"

namespace torvel {

// The face model revision every scan row carries.
inline constexpr std::int64_t kFaceModelRevision = 1;

// "S.size=m.size AND S.mtime_ns=<file version> AND S.model_rev=<current model>": the scan row
// `scan` counts for the media row `m`.
inline std::string current_face_scan_condition(std::string_view scan) {
  const std::string s(scan);
  return s + ".size=m.size AND " + s + ".mtime_ns=" TORVEL_FILE_VERSION_SQL " AND " + s +
         ".model_rev=" + std::to_string(kFaceModelRevision);
}

// " JOIN face_scan S ON …": joins the current scan of the media row `m` under the alias `scan`.
inline std::string current_face_scan_join(std::string_view scan) {
  const std::string s(scan);
  return " JOIN face_scan " + s + " ON " + s + ".media_id=m.id AND " + current_face_scan_condition(scan);
}

}  // namespace torvel
