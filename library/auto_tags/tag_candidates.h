// The photos an automatic-tag scan is asked to analyse, as the catalogue holds them: of the ids
// given, the still pictures of managed folders that are not duplicates, each with its file's path
// and the version (size and modification time) the library recorded for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// One photo selected by the scan.
struct ScanCandidate {
  std::filesystem::path path;  // the folder's path joined with the file name
  std::int64_t media_id = 0;
  std::int64_t size = 0;      // bytes, as the library recorded them
  std::int64_t mtime_ns = 0;  // as recorded: the nanosecond value, or whole seconds x 10^9
  bool has_mtime_ns = false;  // the library holds the time to the nanosecond
};

// The candidates among `ids`, read kInListChunk ids per statement; within each slice in the order
// of the folder's sort key, the time taken and the id, the slices in the order of `ids`. An id
// that names no such photo is left out. Errors: the first failed statement's.
Result<std::vector<ScanCandidate>, DbError> read_scan_candidates(Connection& conn,
                                                                 std::span<const std::int64_t> ids);

}  // namespace torvel
