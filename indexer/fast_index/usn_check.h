// The change-journal check of a catalogue: every change record written since the position noted
// before the catalogue's pass is read, in rounds until the journal's end stays put (at most 16),
// and the check fails when one of them touches the requested root (a change in it or below it, or
// on one of the folders above it), when the journal was replaced or cut, or when it cannot be read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "indexer/fast_index/volume_access.h"
#include "library/core/result.h"

namespace torvel {

using DirectoryPaths = std::map<std::uint64_t, std::vector<std::string>>;

// The key of a path in the catalogue: trailing "/" removed, bytes and case kept, as the walk sees
// the tree.
std::string catalog_key(const std::string& path);
// The key the touch test compares: the catalogue key in full Unicode lower case, so that a change
// differing from the root only in letter case still counts as touching it.
std::string touch_key(const std::string& path);

struct JournalMark {
  std::uint64_t journal_id = 0;
  std::int64_t position = 0;
  std::int64_t first_usn = 0;
};

// Whether one change record touches `root_touch_key` (touch_key of the root).
bool usn_record_touches_root(const ntfs::UsnRecord& record, const DirectoryPaths& directories,
                             const std::string& root_touch_key);

// Errors: the texts of "fastIndex.usnVolumeCheckFailed", "usnJournalReset", "usnChangedDuringScan",
// "usnReadFailed", "usnTouchedRoot", "usnStateCheckFailed", "usnNotCaughtUp" in the process locale.
Status<> check_usn_consistency(VolumeAccess& access, const std::string& source, const JournalMark& mark,
                               const DirectoryPaths& directories, const std::string& root);

}  // namespace torvel
