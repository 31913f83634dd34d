// The child-process layer: posix_spawn (or fork and exec, for a child tied to this process's
// life) with close-on-exec pipes in a new process group, group kills, and reaping that never lets
// a pid be signalled after it was given back to the system.
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

extern char** environ;

namespace torvel {

namespace {

std::string system_error_text(int err) { return std::system_category().message(err); }

int exit_code_from_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The signals this process may ignore or catch, set back to their default for a child.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD};

// The program a bare name stands for, looked up on this process's PATH as posix_spawnp does; the
// name itself when it holds a "/". Empty when no entry holds an executable of that name.
std::string program_on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  for (std::size_t from = 0; from <= dirs.size();) {
    std::size_t end = dirs.find(':', from);
    if (end == std::string_view::npos) end = dirs.size();
    std::string candidate(dirs.substr(from, end - from));
    candidate = (candidate.empty() ? std::string(".") : candidate) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = end + 1;
  }
  return {};
}

// Everything the child of fork_and_exec needs, made before the fork: between fork and exec the
// child may only make async-signal-safe calls (another thread may have held any lock at the fork).
struct ExecPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  ChildStdin stdin_mode;
  int stdin_fd;  // the input pipe's read end, for ChildStdin::Pipe
  int stdout_fd;
  int stderr_fd;
  pid_t parent;
  int report_fd;  // close-on-exec: carries the errno of a step that failed, or closes at exec
};

[[noreturn]] void fail_child(int report_fd, int err) {
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// `fd` as the child's descriptor `target`, open across exec.
void place_fd(const ExecPlan& plan, int fd, int target) {
  const int rc = fd == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(fd, target);
  if (rc < 0) fail_child(plan.report_fd, errno);
}

[[noreturn]] void exec_child(const ExecPlan& plan) {
  if (::setpgid(0, 0) != 0) fail_child(plan.report_fd, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(plan.report_fd, errno);
  // The parent died before the request took hold: the child was already orphaned.
  if (::getppid() != plan.parent) ::_exit(127);
  if (plan.stdin_mode == ChildStdin::Null) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) fail_child(plan.report_fd, errno);
    place_fd(plan, null, 0);
  } else if (plan.stdin_mode == ChildStdin::Pipe) {
    place_fd(plan, plan.stdin_fd, 0);
  }
  place_fd(plan, plan.stdout_fd, 1);
  place_fd(plan, plan.stderr_fd, 2);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig : kDefaultSignals) ::sigaction(sig, &defaults, nullptr);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  fail_child(plan.report_fd, errno);
}

// fork and exec with the child tied to this process's life: the pid, or the errno of the fork or
// of the child's failed step (it has then been reaped).
Result<pid_t, int> fork_and_exec(ExecPlan plan) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Err(errno);
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  plan.report_fd = report[1];
  plan.parent = ::getpid();
  // Every signal stays blocked in the child until its dispositions are the defaults, so no handler
  // of this process runs there.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return Err(fork_error);
  report_write.reset();
  int child_error = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return pid;  // closed by the exec
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return Err(child_error);
}

// The spawn attributes and file actions, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

// posix_spawn with the plan's streams, a group of its own (group id = the child's pid), an empty
// signal mask and default handling of the signals this process may ignore or catch, so the child
// behaves as if started from a shell. The pid, or the system's error text.
Result<pid_t> posix_spawn_child(const std::string& program, const ExecPlan& plan) {
  SpawnSetup setup;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return Err(system_error_text(rc));
  setup.actions_ready = true;
  if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) return Err(system_error_text(rc));
  setup.attr_ready = true;

  int rc = 0;
  if (plan.stdin_mode == ChildStdin::Null) {
    rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  } else if (plan.stdin_mode == ChildStdin::Pipe) {
    rc = posix_spawn_file_actions_adddup2(&setup.actions, plan.stdin_fd, 0);
  }
  // dup2 onto 0, 1 and 2 clears close-on-exec on the copies only; the originals close at exec.
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, plan.stdout_fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, plan.stderr_fd, 2);
  if (rc != 0) return Err(system_error_text(rc));

  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
  rc = posix_spawnattr_setflags(&setup.attr,
                                POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (rc != 0) return Err(system_error_text(rc));

  pid_t pid = -1;
  const bool search_path = program.find('/') == std::string::npos;
  rc = search_path ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, plan.argv, plan.envp)
                   : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, plan.argv, plan.envp);
  if (rc != 0) return Err(system_error_text(rc));
  return pid;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::vector<char>> read_to_end(int fd) {
  std::vector<char> out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.insert(out.end(), buffer, buffer + n);
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return Err(system_error_text(errno));
    }
  }
}

Result<ChildProcess> ChildProcess::spawn(const ChildCommand& command) {
  // Each pipe only when the command does not name a descriptor of its own for that stream.
  UniqueFd out_read, out_write, err_read, err_write, in_read, in_write;
  const auto make_pipe = [](UniqueFd& read_end, UniqueFd& write_end) -> Status<> {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return Err(system_error_text(errno));
    read_end = UniqueFd(ends[0]);
    write_end = UniqueFd(ends[1]);
    return Ok();
  };
  if (command.stdout_fd < 0) {
    if (auto made = make_pipe(out_read, out_write); !made) return Err(made.error());
  }
  if (command.stderr_fd < 0) {
    if (auto made = make_pipe(err_read, err_write); !made) return Err(made.error());
  }
  if (command.stdin_mode == ChildStdin::Pipe) {
    if (auto made = make_pipe(in_read, in_write); !made) return Err(made.error());
  }

  const std::string program = command.program.string();
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The environment: this process's, with the command's changes applied in order.
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  char** child_env = environ;
  if (!command.env.empty()) {
    for (char** entry = environ; *entry != nullptr; ++entry) env_texts.emplace_back(*entry);
    for (const EnvChange& change : command.env) {
      const std::string prefix = change.name + "=";
      std::erase_if(env_texts,
                    [&](const std::string& text) { return text.compare(0, prefix.size(), prefix) == 0; });
      if (change.value) env_texts.push_back(prefix + *change.value);
    }
    envp.reserve(env_texts.size() + 1);
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }

  const int out_fd = command.stdout_fd >= 0 ? command.stdout_fd : out_write.get();
  const int err_fd = command.stderr_fd >= 0 ? command.stderr_fd : err_write.get();
  const ExecPlan plan{nullptr, argv.data(), child_env, command.stdin_mode, in_read.get(), out_fd, err_fd, 0, -1};
  pid_t pid = -1;
  if (command.end_with_parent) {
    // posix_spawn runs nothing of ours in the child, and the death signal must be asked for there.
    const std::string path = program_on_path(program);
    if (path.empty()) return Err(system_error_text(ENOENT));
    ExecPlan own = plan;
    own.path = path.c_str();
    auto started = fork_and_exec(own);
    if (!started) return Err(system_error_text(started.error()));
    pid = *started;
  } else {
    auto started = posix_spawn_child(program, plan);
    if (!started) return Err(std::move(started.error()));
    pid = *started;
  }

  ChildProcess child;
  child.pid_ = pid;
  child.stdin_ = std::move(in_write);
  child.stdout_ = std::move(out_read);
  child.stderr_ = std::move(err_read);
  // The child's ends close here, so the readers see end of file once the child's group has
  // closed its copies, and the child sees end of input once the write end is closed.
  return child;
}


ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_code_) kill_and_wait();
}

Result<std::optional<int>> ChildProcess::try_wait() {
  if (exit_code_) return exit_code_;
  siginfo_t info{};
  for (;;) {
    // WNOWAIT leaves the child a zombie: its pid, and so its group id, stay reserved until the
    // reap below, which makes the group kill safe.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno != EINTR) return Err(system_error_text(errno));
  }
  if (info.si_pid == 0) return std::optional<int>();
  ::kill(-pid_, SIGKILL);  // whatever the child left running in its group
  return std::optional<int>(reap_blocking());
}

int ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  ::kill(-pid_, SIGKILL);  // whatever the child left running in its group
  return reap_blocking();
}

int ChildProcess::wait_leaving_group() {
  if (exit_code_) return *exit_code_;
  return reap_blocking();
}

int ChildProcess::kill_and_wait() {
  if (exit_code_) return *exit_code_;
  ::kill(-pid_, SIGKILL);
  return reap_blocking();
}

void ChildProcess::kill_group() {
  // Unreaped, the child's pid and with it its group id are still reserved: the signal cannot
  // reach a process that took them over.
  if (!exit_code_ && pid_ > 0) ::kill(-pid_, SIGKILL);
}

int ChildProcess::reap_blocking() {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      exit_code_ = exit_code_from_status(status);
      return *exit_code_;
    }
    if (r < 0 && errno == EINTR) continue;
    // Someone else reaped it (SIGCHLD ignored): it is gone, and must not be signalled again.
    exit_code_ = -1;
    return -1;
  }
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace torvel
