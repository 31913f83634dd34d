// Ending what a group left behind: only processes of the group that started with or after the
// instant given, and nothing once the group's id names a process of another start.
#include "platform/process/process_group.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/process/child_process.h"
#include "platform/process/tests/process_watch.h"

namespace torvel {
namespace {

using testing::gone_soon;
using testing::running;

std::string first_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// A shell in a group of its own that leaves a sleeping process in the group; when `leader_exits`
// the shell exits once both start instants are read (at the end of its input), leaving the
// sleeper alone in the group.
struct Group {
  explicit Group(bool leader_exits) {
    const std::string script = leader_exits ? "sleep 1000 & echo $!; read _" : "sleep 1000 & echo $!; wait";
    auto started = ChildProcess::spawn({"/bin/sh", {"-c", script}, ChildStdin::Pipe});
    if (!started) throw std::runtime_error(started.error());
    leader.emplace(std::move(*started));
    UniqueFd in = leader->take_stdin();
    leader_started = process_start_ticks(leader->pid()).value_or(0);
    UniqueFd out = leader->take_stdout();
    member = std::stoi(first_line(out.get()));
    member_started = process_start_ticks(member).value_or(0);
    if (leader_exits) {
      in = UniqueFd();
      leader->wait_leaving_group();
    }
  }
  ~Group() { kill_group_left_since(leader->pid(), leader_started); }
  std::optional<ChildProcess> leader;
  std::uint64_t leader_started = 0;
  pid_t member = 0;
  std::uint64_t member_started = 0;
};

TEST(ProcessGroup, EndsOnlyWhatTheGroupStartedSinceTheInstantGiven) {
  const struct {
    const char* name;
    bool leader_exits;
    int started_shift;  // from the leader's start instant
    std::size_t signalled;
  } cases[] = {
      {"the leader and its child", false, 0, 2},
      {"the leader's pid now names a process of another start", false, 1, 0},
      {"the child its ended leader left", true, 0, 1},
      {"a child that started before the instant given", true, 1000000, 0},
  };
  for (const auto& c : cases) {
    Group group(c.leader_exits);
    ASSERT_NE(group.leader_started, 0u) << c.name;
    ASSERT_TRUE(running(group.member)) << c.name;
    EXPECT_EQ(kill_group_left_since(group.leader->pid(), group.leader_started + c.started_shift), c.signalled)
        << c.name;
    if (c.signalled == 0) {
      EXPECT_TRUE(running(group.member)) << c.name;
    } else {
      EXPECT_TRUE(gone_soon(group.member)) << c.name;
    }
  }
}

TEST(ProcessGroup, StartInstantsOfRunningProcessesOnly) {
  EXPECT_TRUE(process_start_ticks(::getpid()));
  auto child = ChildProcess::spawn({"/bin/true", {}});
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  child->wait();
  EXPECT_FALSE(process_start_ticks(pid));
  EXPECT_EQ(current_boot_id().size(), 36u);
}

}  // namespace
}  // namespace torvel
