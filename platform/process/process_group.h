// What a killed program's children left behind: the processes of a group, found through /proc by
// their group id and start instant, and ended without ever signalling a process that merely took
// over one of their pids.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace torvel {

// The instant the process started, in clock ticks since the boot (field 22 of /proc/PID/stat);
// none when no process of this pid runs (a zombie counts as not running).
std::optional<std::uint64_t> process_start_ticks(pid_t pid);

// The kernel's id of the current boot: start instants compare only within one boot. Empty when
// it cannot be read.
std::string current_boot_id();

// Sends SIGKILL to every running process of the process group `group` that started at `started`
// or later, unless a process whose pid is `group` runs with another start instant (the id then
// names someone else's group: a group id is not given out again while its group has a member).
// Each process is held through a pidfd from before its check until it is signalled, so a pid that
// passed to another process meanwhile is never signalled. Passes over /proc until one finds no
// process it has not signalled yet. Returns how many processes were signalled.
std::size_t kill_group_left_since(pid_t group, std::uint64_t started);

}  // namespace torvel
