// Finding and ending a group's processes through /proc (process_group.h).
#include "platform/process/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/process/child_process.h"

namespace torvel {
namespace {

struct ProcStat {
  char state = '?';
  pid_t group = 0;
  std::uint64_t started = 0;
};

// The fields of /proc/PID/stat this file needs; the name in parentheses may hold any byte, so the
// fields are counted from its last ")".
std::optional<ProcStat> read_proc_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = all.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(all.substr(close + 1));
  ProcStat stat;
  std::string skip;
  // Fields 3 (state), 4 (parent), 5 (group), then 6 to 21, and 22 (start time).
  if (!(fields >> stat.state >> skip >> stat.group)) return std::nullopt;
  for (int field = 6; field < 22; ++field) fields >> skip;
  if (!(fields >> stat.started)) return std::nullopt;
  return stat;
}

// The system calls themselves: the C library's declarations of their wrappers lack C linkage here.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
bool kill_through_pidfd(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0; }

bool is_running(const ProcStat& stat) { return stat.state != 'Z' && stat.state != 'X'; }

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.size() > 9) continue;
    bool digits = true;
    for (char c : name) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  ::closedir(proc);
  return pids;
}

}  // namespace

std::optional<std::uint64_t> process_start_ticks(pid_t pid) {
  const auto stat = read_proc_stat(pid);
  if (!stat || !is_running(*stat)) return std::nullopt;
  return stat->started;
}

std::string current_boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

std::size_t kill_group_left_since(pid_t group, std::uint64_t started) {
  if (group <= 1) return 0;
  // A process of pid `group` that started at another instant: the id is someone else's now.
  const auto taken_over = [&] {
    const auto leader = read_proc_stat(group);
    return leader && is_running(*leader) && leader->started != started;
  };
  std::set<std::pair<pid_t, std::uint64_t>> signalled;
  for (;;) {
    std::size_t this_pass = 0;
    for (pid_t pid : all_pids()) {
      if (taken_over()) return signalled.size();
      // Held first, checked next: should the pid pass to another process after the check, the
      // signal finds the one that was checked gone instead.
      UniqueFd held(open_pidfd(pid));
      if (!held) continue;
      const auto stat = read_proc_stat(pid);
      if (!stat || !is_running(*stat) || stat->group != group || stat->started < started) continue;
      if (signalled.contains({pid, stat->started})) continue;
      if (kill_through_pidfd(held.get())) {
        signalled.insert({pid, stat->started});
        ++this_pass;
      }
    }
    if (this_pass == 0) return signalled.size();
  }
}

}  // namespace torvel
