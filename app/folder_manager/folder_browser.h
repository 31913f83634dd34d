// The folder browser of the folder manager: the top level of its tree (the user's well-known
// folders, then the volume roots) and the subfolders of one folder. No state, no lock; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sysinfo/user_dirs.h"

namespace torvel {

struct FolderEntry {
  std::string path;
  std::string name;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

struct FolderChildren {
  std::vector<FolderEntry> entries;
  std::optional<std::string> error;
};

// The user's folders of the desktop, Pictures, Documents, Videos and Downloads as `user_dirs`
// (read_user_dirs) names them, in that order; then, for the profile folder (when there is one) and
// its "OneDrive" folder, each well-known subfolder (Desktop, デスクトップ, Pictures, 画像, ...);
// each that exists, labelled in the process locale; then each volume root with its path as its
// name. A path already listed is skipped.
std::vector<FolderEntry> known_folders(const std::optional<std::string>& profile,
                                       const std::vector<UserDir>& user_dirs,
                                       const std::vector<std::string>& drives);

// The profile folder: USERPROFILE, else HOME (Linux has no USERPROFILE); none when neither is set.
std::optional<std::string> profile_folder();

// The folders directly in `path` (links and files left out, hidden folders listed), sorted stably
// by the full lower-case form of their names. A folder that cannot be opened gives no entries and
// the translated "app.open_folder_failed" with the system's text.
FolderChildren list_child_folders(const std::string& path);

// {"entries":[{"path","name"},...],"error":text or null}
std::string serialize_folder_children(const FolderChildren& children);

}  // namespace torvel
