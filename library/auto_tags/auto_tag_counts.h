// The summary of the automatic tags of a selection: tag rows by status and items by the state of
// their scan, counted for the media rows' present file versions in managed folders. Read-only.
#pragma once

#include <cstdint>
#include <span>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// Counted over the distinct ids, for items whose scan names the media row's present file version
// in a managed folder: tag rows of complete scans by status (any status text but "accepted" and
// "rejected" counts as suggested, concepts unknown to the catalogue included), and items by
// whether their scan is "complete" (any other state counts as an error).
struct AutoTagCounts {
  std::uint64_t suggested = 0;
  std::uint64_t accepted = 0;
  std::uint64_t rejected = 0;
  std::uint64_t completed = 0;
  std::uint64_t error = 0;

  friend bool operator==(const AutoTagCounts&, const AutoTagCounts&) = default;
};

// Two grouped statements per kInListChunk distinct ids on the caller's connection (read-only suffices).
// The first failing statement, or a NULL state, status or count, is the error; counts of earlier
// chunks are dropped with it.
Result<AutoTagCounts, DbError> count_auto_tags_for_media(Connection& conn,
                                                         std::span<const std::int64_t> media_ids);

}  // namespace torvel
