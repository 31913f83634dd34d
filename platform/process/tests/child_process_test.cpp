// The child-process layer against real programs: argument bytes reach the child unchanged, the
// child runs in a group of its own, and ending or reaping it leaves nothing of its group running.
#include "platform/process/child_process.h"
#include "platform/process/tests/process_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace torvel {
namespace {

// Reads one line from the child's pipe (the background pid a script prints), without waiting for
// the pipe's end.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

using testing::gone_soon;
using testing::running;

Result<std::vector<char>> drain(ChildProcess& child) {
  UniqueFd out = child.take_stdout();
  return read_to_end(out.get());
}

TEST(ChildProcess, ArgumentBytesReachTheChildUnchanged) {
  const std::vector<std::string> args = {"with space",
                                         "quo'te\"d",
                                         "-leading-dash",
                                         std::string("\xff\xfe bytes"),
                                         "new\nline",
                                         "$(touch /nonexistent-marker)",
                                         "",
                                         "*"};
  ChildCommand command{"/bin/sh", {"-c", "for a; do printf '[%s]' \"$a\"; done", "sh"}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child) << child.error();
  auto out = drain(*child);
  ASSERT_TRUE(out);
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]";
  EXPECT_EQ(std::string(out->begin(), out->end()), expected);
  EXPECT_EQ(child->kill_and_wait(), 0);
}

TEST(ChildProcess, StartFailuresAndExitCodes) {
  auto missing = ChildProcess::spawn({"/nonexistent/program", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  struct Case {
    std::string script;
    int exit_code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + 9}};
  for (const Case& c : cases) {
    // A bare name is looked up on PATH; standard input is /dev/null, so cat ends at once.
    auto child = ChildProcess::spawn({"sh", {"-c", "cat; " + c.script}});
    ASSERT_TRUE(child) << child.error();
    std::optional<int> code;
    while (!code) {
      auto polled = child->try_wait();
      ASSERT_TRUE(polled) << polled.error();
      code = *polled;
    }
    EXPECT_EQ(*code, c.exit_code) << c.script;
    EXPECT_TRUE(child->reaped());
    EXPECT_EQ(child->try_wait().value(), c.exit_code) << "answers again after the reap";
  }
}

TEST(ChildProcess, RunsInAGroupOfItsOwn) {
  auto child = ChildProcess::spawn({"/bin/sh", {"-c", "cut -d' ' -f5 /proc/$$/stat; cat"}});
  ASSERT_TRUE(child);
  UniqueFd out = child->take_stdout();
  const std::string pgid = read_line(out.get());
  EXPECT_EQ(std::stoi(pgid), child->pid());
  EXPECT_NE(::getpgrp(), child->pid());
  child->kill_and_wait();
}

TEST(ChildProcess, KillEndsTheWholeGroup) {
  auto child = ChildProcess::spawn({"/bin/sh", {"-c", "sleep 1000 & echo $!; wait"}});
  ASSERT_TRUE(child);
  UniqueFd out = child->take_stdout();
  const pid_t grandchild = std::stoi(read_line(out.get()));
  ASSERT_TRUE(running(grandchild));
  child->kill_and_wait();
  EXPECT_TRUE(child->reaped());
  EXPECT_TRUE(gone_soon(grandchild));
  // Both holders of the pipe are gone, so its reader sees the end.
  EXPECT_TRUE(read_to_end(out.get()));
}

TEST(ChildProcess, ReapingAFinishedChildEndsWhatItLeftBehind) {
  auto child = ChildProcess::spawn({"/bin/sh", {"-c", "sleep 1000 & echo $!; exit 5"}});
  ASSERT_TRUE(child);
  UniqueFd out = child->take_stdout();
  const pid_t leftover = std::stoi(read_line(out.get()));
  std::optional<int> code;
  while (!code) code = child->try_wait().value();
  EXPECT_EQ(*code, 5);
  EXPECT_TRUE(gone_soon(leftover));
  EXPECT_TRUE(read_to_end(out.get()));
}

TEST(ChildProcess, DestroyingARunningChildEndsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = ChildProcess::spawn({"/bin/sh", {"-c", "exec sleep 1000"}});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_FALSE(process_exists(pid));
}

TEST(ChildProcess, InputPipeEnvironmentChangesAndAFileForOutput) {
  ::setenv("TORVEL_CHILD_REMOVED", "present", 1);
  char log_name[] = "/tmp/torvel-child-out-XXXXXX";
  UniqueFd log(::mkstemp(log_name));
  ASSERT_TRUE(log);
  ChildCommand command{"/bin/sh",
                       {"-c",
                        "read line; echo \"got $line ${TORVEL_CHILD_SET} ${TORVEL_CHILD_REMOVED-unset}\"; "
                        "echo diag >&2"}};
  command.stdin_mode = ChildStdin::Pipe;
  command.env = {{"TORVEL_CHILD_SET", "one"}, {"TORVEL_CHILD_REMOVED", std::nullopt}, {"TORVEL_CHILD_SET", "two"}};
  command.stdout_fd = log.get();
  command.stderr_fd = log.get();
  auto child = ChildProcess::spawn(command);
  ::unsetenv("TORVEL_CHILD_REMOVED");
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->take_stdout());
  UniqueFd input = child->take_stdin();
  ASSERT_TRUE(input);
  ASSERT_EQ(::write(input.get(), "hello\n", 6), 6);
  input.reset();
  EXPECT_EQ(child->wait(), 0);
  std::ifstream in(log_name);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(log_name);
  EXPECT_EQ(all, "got hello two unset\ndiag\n");
}

TEST(ChildProcess, AGroupKillLeavesTheChildToBeReaped) {
  auto child = ChildProcess::spawn({"/bin/sh", {"-c", "sleep 1000 & echo $!; wait"}});
  ASSERT_TRUE(child);
  UniqueFd out = child->take_stdout();
  const pid_t grandchild = std::stoi(read_line(out.get()));
  child->kill_group();
  EXPECT_FALSE(child->reaped());
  EXPECT_TRUE(gone_soon(grandchild));
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
  child->kill_group();  // reaped: nothing is signalled
}

// A child tied to its parent's life is started by fork and exec instead of posix_spawn; it gets
// the same streams, environment, group and signal set-up.
TEST(ChildProcess, AChildTiedToItsParentStartsLikeAnyOther) {
  ChildCommand missing{"/nonexistent/program", {}};
  missing.end_with_parent = true;
  auto refused = ChildProcess::spawn(missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No such file or directory");
  missing.program = "no-such-program-on-path";
  EXPECT_FALSE(ChildProcess::spawn(missing));

  // Ignored here, a signal is handled by default there; nothing is blocked.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  ::setenv("TORVEL_CHILD_REMOVED", "present", 1);
  // The shell reads its own mask with its builtins: it blocks every signal while it forks a
  // command, so a command of its own reading the mask could catch it inside that moment.
  ChildCommand command{"sh",
                       {"-c",
                        "read line; echo \"got $line ${TORVEL_CHILD_SET} ${TORVEL_CHILD_REMOVED-unset} $1\"; "
                        "read -r stat < /proc/$$/stat; set -- $stat; echo $5; "
                        "while read -r key value; do case $key in SigBlk:|SigIgn:) echo $value;; esac; "
                        "done < /proc/$$/status; echo diag >&2; exit 4",
                        "sh", "two words"}};
  command.stdin_mode = ChildStdin::Pipe;
  command.env = {{"TORVEL_CHILD_SET", "set"}, {"TORVEL_CHILD_REMOVED", std::nullopt}};
  command.end_with_parent = true;
  auto child = ChildProcess::spawn(command);
  ::unsetenv("TORVEL_CHILD_REMOVED");
  ::signal(SIGPIPE, previous);
  ASSERT_TRUE(child) << child.error();
  UniqueFd input = child->take_stdin();
  ASSERT_EQ(::write(input.get(), "hello\n", 6), 6);
  input.reset();
  UniqueFd errors = child->take_stderr();
  auto out = drain(*child);
  ASSERT_TRUE(out);
  std::istringstream lines(std::string(out->begin(), out->end()));
  std::string said, group, blocked, ignored;
  std::getline(lines, said);
  lines >> group >> blocked >> ignored;
  EXPECT_EQ(said, "got hello set unset two words");
  EXPECT_EQ(group, std::to_string(child->pid()));
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u) << blocked;
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) >> (SIGPIPE - 1) & 1, 0u) << ignored;
  auto diagnostics = read_to_end(errors.get());
  ASSERT_TRUE(diagnostics);
  EXPECT_EQ(std::string(diagnostics->begin(), diagnostics->end()), "diag\n");
  EXPECT_EQ(child->wait(), 4);
}

// The kernel sends the death signal when the thread that started the child ends, as it does when
// the whole program dies.
TEST(ChildProcess, AChildTiedToItsParentDiesWithTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  std::thread([&] {
    ChildCommand command{"/bin/sh", {"-c", "exec sleep 1000"}};
    command.end_with_parent = true;
    auto started = ChildProcess::spawn(command);
    if (started) child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::optional<int> code;
  while (!code && std::chrono::steady_clock::now() < deadline) {
    code = child->try_wait().value();
    if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(code, 128 + SIGKILL);
}

}  // namespace
}  // namespace torvel
