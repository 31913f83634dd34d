// Two small platform helpers: the list of volume roots for the folder manager, and the start-up
// opt-out from power throttling.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel {

// Tells whether the user may enter a folder.
using ReachableTest = std::function<bool(const std::string& folder)>;

// The volume roots of a mount table in /proc/self/mounts form, as the drive roots of the folder
// manager: "/" first, then each mount point below /media, /run/media or /mnt (where the desktop
// mounts removable drives and an administrator other disks and shares) that the user can reach, in
// table order, each once. Octal escapes of the table ("\040" for a blank) are decoded; malformed
// lines are skipped.
std::vector<std::string> logical_drives_from_mounts(std::string_view mounts, const ReachableTest& reachable);

// logical_drives_from_mounts over /proc/self/mounts, a folder being reachable when the user may
// list and enter it (access R_OK|X_OK); just "/" when the table cannot be read. Never fails.
std::vector<std::string> list_logical_drives();

// Linux has no per-process execution-speed throttling to opt out of: does nothing and answers
// true. Start-up calls it once after the databases are migrated and ignores the answer.
bool disable_power_throttling();

}  // namespace torvel
