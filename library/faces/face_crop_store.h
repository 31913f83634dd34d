// The rows behind a face crop: where the face's photo is and which version of it the current scan
// saw (library.db), and the cut crops kept by source key in thumbs.db's face_thumb. The face crop
// renderer in indexer/faces calls them on connections of its own. Each operation is one
// statement prepared outside the connection's cache, takes no lock (a face_thumb write relies on
// thumbs.db's busy timeout) and fails with the database's DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// A face with a current scan, in a managed folder: its photo's folder path and file name as
// stored, the file version the scan saw, and the face box as fractions of the upright picture.
struct FaceCropSource {
  std::string folder;
  std::string file;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;    // the file version's time
  float box[4] = {0, 0, 0, 0};  // x, y, w, h
};

// The source of face `face_id`; none when there is no such face, its photo has no current scan or
// its folder is not managed. A column of another type is an error.
Result<std::optional<FaceCropSource>, DbError> load_face_crop_source(Connection& library, std::int64_t face_id);

// The crop of `face_id` kept under `source_key`; none when the face has none, or one cut from
// another source.
Result<std::optional<std::vector<std::uint8_t>>, DbError> load_face_thumb(Connection& thumbs, std::int64_t face_id,
                                                                          const std::string& source_key);

// Keeps `jpeg` as the crop of `face_id` cut from `source_key`, in place of any other.
Status<DbError> store_face_thumb(Connection& thumbs, std::int64_t face_id, const std::string& source_key,
                                 std::span<const std::uint8_t> jpeg);

}  // namespace torvel
