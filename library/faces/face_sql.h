// The SQL fragments every face statement shares: when a face counts (its photo visible, see
// visible_media.h, with a scan of the current model for the file's current version). Statements
// that use them join `face f`, `media m` and `folder fd`, and `face_scan s` on the scan.
#pragma once

#include <string>

#include "library/db/face_scan_sql.h"

namespace torvel::face_sql {

using ::torvel::kFaceModelRevision;

// The current scan joined as `s`.
inline const std::string& current_scan_join() {
  static const std::string join = current_face_scan_join("s");
  return join;
}

}  // namespace torvel::face_sql
