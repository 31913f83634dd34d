// Two small platform helpers: the list of volume roots for the folder manager, and the start-up
// opt-out from power throttling.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel {

// Tells whether a mount source names a block device.
using BlockDeviceTest = std::function<bool(const std::string& source)>;

// The volume roots of a mount table in /proc/self/mounts form: "/" first, then the mount point of
// every file system whose source is a block device, in table order, each once. Octal escapes of
// the table ("\040" for a blank) are decoded; malformed lines are skipped.
std::vector<std::string> logical_drives_from_mounts(std::string_view mounts,
                                                    const BlockDeviceTest& is_block_device);

// logical_drives_from_mounts over /proc/self/mounts, testing sources with stat(); just "/" when
// the table cannot be read. Never fails.
std::vector<std::string> list_logical_drives();

// Linux has no per-process execution-speed throttling to opt out of: does nothing and answers
// true. Start-up calls it once after the databases are migrated and ignores the answer.
bool disable_power_throttling();

}  // namespace torvel
