// The child-process layer: posix_spawn with close-on-exec pipes in a new process group, group
// kills, and reaping that never lets a pid be signalled after it was given back to the system.
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

  SpawnSetup setup;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return Err(system_error_text(rc));
  setup.actions_ready = true;
  if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) return Err(system_error_text(rc));
  setup.attr_ready = true;

  int rc = 0;
  if (command.stdin_mode == ChildStdin::Null) {
    rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  } else if (command.stdin_mode == ChildStdin::Pipe) {
    rc = posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), 0);
  }
  // dup2 onto 0, 1 and 2 clears close-on-exec on the copies only; the originals close at exec.
  const int out_fd = command.stdout_fd >= 0 ? command.stdout_fd : out_write.get();
  const int err_fd = command.stderr_fd >= 0 ? command.stderr_fd : err_write.get();
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out_fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err_fd, 2);
  if (rc != 0) return Err(system_error_text(rc));

  // A group of its own (group id = the child's pid), an empty signal mask and default handling of
  // the signals this process may ignore or catch, so the child behaves as if started from a shell.
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  rc = posix_spawnattr_setflags(&setup.attr,
                                POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (rc != 0) return Err(system_error_text(rc));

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

  pid_t pid = -1;
  const bool search_path = program.find('/') == std::string::npos;
  rc = search_path ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), child_env)
                   : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), child_env);
  if (rc != 0) return Err(system_error_text(rc));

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
