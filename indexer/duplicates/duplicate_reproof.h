// The re-proof of one target and its keeper immediately before the target is excluded or moved to
// the trash: both still rows of managed folders as shown, both still the file versions the review
// read, both names safe, and the two still two different files whose bytes are identical, proven
// by fresh fingerprints and a full byte comparison. The review's own fingerprints are not trusted.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "indexer/duplicates/duplicate_error.h"
#include "indexer/duplicates/duplicate_records.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

inline constexpr const char* kTargetNotShownText = "対象が表示中のgroupにありません";
inline constexpr const char* kKeeperTargetMismatchText = "保持対象と実行対象が一致しません";
inline constexpr const char* kNotIdenticalText = "保持項目と現在の全byteが一致しません";

struct ValidatedDuplicatePair {
  std::int64_t target_id = 0;
  std::int64_t keeper_id = 0;
  std::string filename;     // the target's current row
  std::string folder;       // the target's current row
  std::string target_path;  // canonical_duplicate_path of the target
  std::string keeper_path;  // canonical_duplicate_path of the keeper
  std::int64_t size = 0;
  bool has_annotations = false;
  FileStamp target_stamp;  // the target's stamp as the re-proof read it
};

// Re-proves `target_id` against `keeper_id` within `groups` (the executor passes the target's own
// group). The first failure is returned: InvalidSelection (shape, kTargetNotShownText,
// kKeeperTargetMismatchText), Database, StaleItem (rows gone, items changed, kNotIdenticalText
// with the target id when the files differ or are one file), UnsafePath, Io (a canonical path, a
// fingerprint or the comparison failed). Reads only, on its own read-only connection.
Result<ValidatedDuplicatePair, DuplicateError> validate_duplicate_group(const LibraryPaths& paths,
                                                                        std::span<const DuplicateGroup> groups,
                                                                        std::int64_t target_id,
                                                                        std::int64_t keeper_id);

}  // namespace torvel
