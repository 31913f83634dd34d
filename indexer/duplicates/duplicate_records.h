// The records a duplicate review hands out: the groups of byte-identical files it found, each with
// its keeper first, and the counters of a running review. The review state (app/duplicates) keeps
// them; the action's checks compare each shown item's stamp with the file as it is now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "indexer/files/file_stamp.h"

namespace torvel {

struct DuplicateItem {
  std::int64_t id = 0;
  std::string filename;  // media.filename as stored
  std::string folder;    // folder.path as stored
  std::string path;      // the checked full path as text
  std::int32_t kind = 0;
  std::int64_t size = 0;  // on-disk size when read, at most INT64_MAX
  bool has_annotations = false;
  // What the review saw of the file when it read its fingerprint; never serialised.
  FileStamp stamp;
};

struct DuplicateGroup {
  std::int64_t keep_id = 0;  // always items.front().id
  std::vector<DuplicateItem> items;
};

struct DuplicateProgress {
  std::uint64_t checked = 0;
  std::uint64_t total = 0;
  std::uint64_t groups = 0;
  std::uint64_t skipped = 0;
  bool operator==(const DuplicateProgress&) const = default;
};

// The size of a file as a signed column value.
inline std::int64_t clamp_file_size(std::uint64_t size) {
  return size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);
}

}  // namespace torvel
