// The mount table of this process (/proc/self/mountinfo): which mount holds a path, what file
// system and source it has, and whether it is read-only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/core/result.h"

namespace torvel::ntfs {

struct MountEntry {
  int mount_id = 0;
  std::string root;  // the folder of the file system mounted there ("/" unless a bind mount)
  std::string mount_point;
  std::string fs_type;     // with the FUSE subtype when there is one ("fuseblk", "fuse.ntfs-3g"...)
  std::string source;      // the device or image (for ntfs-3g: what it was started on)
  bool read_only = false;  // the mount or its super block is read-only
};

// Parses mountinfo text (octal escapes decoded). Lines that do not parse are skipped.
std::vector<MountEntry> parse_mountinfo(const std::string& text);
// Reads /proc/self/mountinfo. The system's error text on failure.
Result<std::vector<MountEntry>> read_mount_table();
// The mount holding `path` (an absolute, canonical path): the entry with the longest mount point
// that is `path` or one of its ancestors, the last such entry when several stack.
std::optional<MountEntry> mount_holding(const std::vector<MountEntry>& mounts, const std::string& path);
// True for the file systems an NTFS volume is mounted with: ntfs, ntfs3, and ntfs-3g's FUSE forms.
bool is_ntfs_type(const std::string& fs_type);

}  // namespace torvel::ntfs
