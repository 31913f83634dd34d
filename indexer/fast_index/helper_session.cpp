// The application side of the session.
#include "indexer/fast_index/helper_session.h"

#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "indexer/fast_index/helper_args.h"
#include "indexer/fast_index/helper_channel.h"
#include "indexer/fast_index/ipc_frames.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// Starts a helper process for each session, talks to it over a Unix socket and ends it again. A
// start makes a nonce, listens on a socket path built from it, spawns the helper with both,
// accepts its connection, checks the peer and exchanges Hello for Ready. Enumerations then go one
// request and one answer at a time on that socket. The alive flag decides whether a session may
// still be used and whether its destructor sends Stop first. The counter below is shared by all
// starts in the process and mixed into each nonce.
std::atomic<std::uint64_t> g_start_counter{1};

std::string text(std::string_view locale, const char* key) { return translate_message(locale, key); }
std::string text(const char* key) { return translate_message(current_locale(), key); }
std::string text(const char* key, const char* name, const std::string& value) {
  return translate_message(current_locale(), key, {{name, value}});
}

std::string system_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Waits up to `limit` for the child to end; true when it has.
bool wait_for_end(ChildProcess& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto done = child.try_wait();
    // A failed try_wait counts as ended too, so an error does not keep the loop polling. The child
    // is asked before the clock is read, so even a limit of 0 gets one check.
    if (!done || *done) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Ends the helper: the socket is shut so that a helper the application may not signal (one
// running as root) ends by itself on its next read, then it is killed and waited for at most 1 s.
void end_helper(FastIndexSession& s) {
  if (s.socket) ::shutdown(s.socket.get(), SHUT_RDWR);
  // The pid of a reaped child may already belong to another process, so it gets no signal.
  if (s.helper && !s.helper->reaped()) {
    ::kill(-s.helper->pid(), SIGKILL);
    (void)wait_for_end(*s.helper, std::chrono::milliseconds(1000));
  }
}

struct Listener {
  UniqueFd fd;
  std::string path;
  ~Listener() {
    // The listener receives its fd only after a successful bind, so a path that already existed
    // when bind failed is left in place.
    if (fd) ::unlink(path.c_str());
  }
};

}  // namespace

std::string format_session_nonce(const unsigned char (&random)[16], std::uint64_t counter) {
  std::uint64_t low = 0, high = 0;
  for (int i = 7; i >= 0; --i) low = (low << 8) | random[i];
  for (int i = 15; i >= 8; --i) high = (high << 8) | random[i];
  // Both halves are read as little-endian numbers and the counter changes only the high one.
  // Random bytes 01, 02 up to 10 (hexadecimal) with counter 1 give high 100f0e0d0c0b0a08 and low
  // 0807060504030201, printed in that order.
  high ^= counter;
  char out[33];
  std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  return out;
}

FastIndexSession::~FastIndexSession() {
  if (!helper) return;
  // The result is ignored because the wait below covers both cases: a helper that did not get the
  // Stop is ended after 3 s.
  if (alive) (void)write_ipc_request(socket.get(), ipc::Stop{});
  if (!wait_for_end(*helper, std::chrono::milliseconds(3000))) {
    alive = false;
    end_helper(*this);
  }
}

Result<FastIndexSession> start_fast_index_session(const HelperStartOptions& options) {
  unsigned char random[16];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    return Err(text("fastIndex.nonceRandomFailed"));
  }
  const std::string nonce = format_session_nonce(random, g_start_counter.fetch_add(1));
  auto dir = fast_index_socket_dir(::geteuid(), true);
  if (!dir) return Err(text("fastIndex.pipeCreateFailed", "error", dir.error()));
  Listener listener;
  listener.path = *dir + "/" + fast_index_socket_name(nonce);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit as well: with Linux's 108-byte sun_path, a path of 107 bytes
  // passes and one of 108 is refused.
  if (listener.path.size() >= sizeof address.sun_path) {
    return Err(text("fastIndex.pipeCreateFailed", "error", "the socket path is too long"));
  }
  std::memcpy(address.sun_path, listener.path.c_str(), listener.path.size() + 1);
  // Non-blocking, so that accept4 returns at once and the loop below can also watch the child and
  // the time limit.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return Err(text("fastIndex.pipeCreateFailed", "error", system_text(errno)));
  // No unlink before bind: an existing socket of that name is a failure, never replaced.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Err(text("fastIndex.pipeCreateFailed", "error", system_text(errno)));
  }
  listener.fd = std::move(fd);
  // The mode is set before listen, because until then a connection is refused and nobody can get
  // in under the wider mode.
  if (::chmod(listener.path.c_str(), 0600) != 0 || ::listen(listener.fd.get(), 1) != 0) {
    return Err(text("fastIndex.pipeCreateFailed", "error", system_text(errno)));
  }

  std::filesystem::path exe = options.executable;
  if (exe.empty()) {
    std::error_code ec;
    // The link is resolved here because inside pkexec /proc/self/exe would name pkexec itself.
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Err(ec.message());
  }
  ChildCommand command;
  std::vector<std::string> helper_args = {kHelperSwitch, listener.path, nonce, std::to_string(::getpid())};
  if (options.launch == HelperLaunch::Elevated) {
    command.program = "pkexec";
    command.args.push_back(exe.string());
    command.args.insert(command.args.end(), helper_args.begin(), helper_args.end());
  } else {
    command.program = exe;
    command.args = helper_args;
  }
  // The socket is already listening, so a helper that connects immediately waits in the backlog
  // until the loop accepts it.
  auto child = ChildProcess::spawn(command);
  if (!child) return Err(text("fastIndex.elevationFailed"));
  FastIndexSession session;
  session.nonce = nonce;
  session.response_limit = options.response_limit;
  session.helper.emplace(std::move(*child));
  // The helper writes nothing; its output pipes are closed at once.
  session.helper->take_stdout().reset();
  session.helper->take_stderr().reset();

  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    UniqueFd accepted(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted) {
      session.socket = std::move(accepted);
      break;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      end_helper(session);
      return Err(text("fastIndex.pipeConnectFailed"));
    }
    // A helper that ended before connecting (pkexec refused, or the program failed) will not come.
    if (auto done = session.helper->try_wait(); done && *done) {
      return Err(text(options.launch == HelperLaunch::Elevated ? "fastIndex.elevationFailed"
                                                               : "fastIndex.pipeConnectFailed"));
    }
    // For an elevated start this limit also includes the time the user takes to answer the pkexec
    // prompt.
    if (std::chrono::steady_clock::now() - started > options.connect_limit) {
      end_helper(session);
      return Err(text("fastIndex.pipeTimeout"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  listener.fd.reset();
  ::unlink(listener.path.c_str());
  auto peer = socket_peer(session.socket.get());
  // pkexec replaces itself with the program it runs, so the pid stays that of the spawned child in
  // both launch modes. The uid is 0 for an elevated helper and the application's own for a direct
  // one.
  if (!peer || peer->pid != session.helper->pid() || (peer->uid != 0 && peer->uid != ::geteuid())) {
    end_helper(session);
    return Err(text("fastIndex.helperNotAlive"));
  }
  // From here on, a failed hello returns through the destructor, which sends Stop and gives the
  // helper 3 s to end.
  session.alive = true;

  const std::string locale(current_locale());
  if (auto w = write_ipc_request(session.socket.get(), ipc::Hello{nonce, locale}); !w) return Err(w.error());
  auto answer = read_ipc_response(session.socket.get(), options.response_limit);
  if (!answer) return Err(answer.error());
  if (std::holds_alternative<ipc::Ready>(*answer)) return session;
  if (const auto* e = std::get_if<ipc::Error>(&*answer)) {
    return Err(translate_message(locale, "fastIndex.helperStartFailed", {{"message", e->message}}));
  }
  return Err(text(locale, "fastIndex.responseInvalid"));
}

Result<std::vector<std::filesystem::path>> enumerate_via_fast_index(FastIndexSession& session,
                                                                    const std::string& root,
                                                                    const WaitAbandoned& abandoned) {
  const std::string locale(current_locale());
  if (!session.alive) return Err(text(locale, "fastIndex.sessionFinished"));
  // After a failed write or read the position in the stream is unknown, and a late answer could be
  // taken for that of the next request. The session is therefore closed for good, also when the
  // answer arrived but did not parse.
  const auto dead = [&](std::string error) -> Result<std::vector<std::filesystem::path>> {
    session.alive = false;
    end_helper(session);
    return Err(std::move(error));
  };
  if (auto w = write_ipc_request(session.socket.get(), ipc::Enumerate{root, locale}); !w) return dead(w.error());
  auto answer = read_ipc_response(session.socket.get(), session.response_limit, abandoned);
  if (!answer) return dead(answer.error());
  if (auto* p = std::get_if<ipc::Paths>(&*answer)) {
    std::vector<std::filesystem::path> out;
    out.reserve(p->paths.size());
    for (std::string& s : p->paths) out.emplace_back(std::move(s));
    return out;
  }
  // The error frame was read whole, so the stream stands at a frame boundary and the next request
  // can follow.
  if (const auto* e = std::get_if<ipc::Error>(&*answer)) {
    return Err(translate_message(locale, "fastIndex.enumerationUnavailable", {{"message", e->message}}));
  }
  return Err(text(locale, "fastIndex.responseInvalid"));
}

// Unlike the destructor, this sends no Stop and skips the 3 s grace period.
void terminate_fast_index_helper(FastIndexSession& session) {
  if (!session.alive) return;
  session.alive = false;
  end_helper(session);
}

}  // namespace torvel
