// Child processes, the Linux way the rest of the program relies on: a program is started with
// posix_spawn (or fork and exec, for a child that must die with this process) from an argument
// vector (never a shell string, so no byte of a file name can change
// what runs), in a new process group of its own, with standard output and standard error on pipes
// that are close-on-exec in this process (so that children started at the same time on other
// threads never inherit each other's pipe ends and every reader sees its end of file).
//
// Ending a child ends its whole group: anything the child started and left in its group goes with
// it. The child is signalled only while it is known not to have been reaped (a waited-for but
// unreaped child keeps its pid, and with it the group id, reserved), so a pid that the system may
// already have handed to another process is never signalled.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/core/result.h"

namespace torvel {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// What the child's standard input is.
enum class ChildStdin {
  Null,     // /dev/null
  Inherit,  // this process's standard input
  Pipe,     // a pipe whose write end take_stdin() gives
};

// One change to the environment the child inherits: `value` set, or the variable removed when
// `value` is empty.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

struct ChildCommand {
  // A name containing "/" is run as that path; a bare name is looked up on PATH.
  std::filesystem::path program;
  // The arguments after the program name, passed byte for byte.
  std::vector<std::string> args;
  ChildStdin stdin_mode = ChildStdin::Null;
  // This process's environment with these changes applied in order; none: inherited unchanged.
  std::vector<EnvChange> env = {};
  // Descriptors (not taken) that become the child's standard output and standard error instead
  // of pipes, for output written straight into a file; -1: a pipe.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The child is sent SIGKILL when this process dies, however it dies, and so never outlives a
  // killed program. The kernel ties the signal to the thread that started the child: the child
  // also ends when that thread ends, so a thread that starts one keeps running while the child is
  // needed. What the child starts in its group is not reached this way.
  bool end_with_parent = false;
};

// Reads `fd` to its end. The system's error text when a read fails.
Result<std::vector<char>> read_to_end(int fd);

// One started child. Not copyable; the destructor ends and reaps a child still running, so a
// ChildProcess never leaves a process behind.
class ChildProcess {
 public:
  // Starts the command with standard output and standard error on pipes (take them with
  // take_stdout / take_stderr). Fails with the system's error text when the pipes cannot be made
  // or the program cannot be started (missing, not executable).
  static Result<ChildProcess> spawn(const ChildCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  // The child's pid, which is also its process group id.
  pid_t pid() const { return pid_; }

  // The read ends of the pipes and the write end of the input pipe; an empty UniqueFd once taken
  // or when the command did not ask for that pipe.
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }
  UniqueFd take_stdin() { return std::move(stdin_); }

  // Asks without waiting whether the child has ended. When it has: ends what is left of its
  // group, reaps it and answers its exit code (128 + the signal number when a signal ended it).
  // nullopt while it runs; the system's error text when the query fails. After the child has been
  // reaped, answers the same exit code again.
  Result<std::optional<int>> try_wait();

  // Waits for the child to end without a time limit, then ends what is left of its group and
  // reaps it, as try_wait does. Returns the exit code.
  int wait();

  // Waits for the child to end and reaps it, leaving the rest of its group alone: for a child
  // whose own children must go on after it. Returns the exit code.
  int wait_leaving_group();

  // Ends the child and its whole group (SIGKILL) and waits for the child without a time limit.
  // Nothing happens when it was already reaped. Returns the exit code.
  int kill_and_wait();

  // Sends SIGKILL to the child's whole group without waiting; the child stays to be reaped by
  // try_wait, wait or kill_and_wait. Nothing happens when it was already reaped.
  void kill_group();

  // True once the child has been reaped.
  bool reaped() const { return exit_code_.has_value(); }

 private:
  ChildProcess() = default;
  int reap_blocking();

  pid_t pid_ = -1;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<int> exit_code_;
};

// True while a process with this pid exists (a zombie counts). For tests and diagnostics.
bool process_exists(pid_t pid);

}  // namespace torvel
