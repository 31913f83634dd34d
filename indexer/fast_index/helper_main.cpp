// The helper side of the session.
#include "indexer/fast_index/helper_main.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <thread>

#include "indexer/fast_index/helper_channel.h"
#include "indexer/fast_index/ipc_frames.h"
#include "library/i18n/i18n.h"
#include "platform/process/child_process.h"

namespace torvel {
namespace {

// Runs the helper's session from connecting to the last answer. The main function connects,
// compares the peer's process id with the expected one, and builds the enumerator that the request
// loop calls for each root. The loop takes a greeting with the right nonce first, then answers one
// request at a time until a stop or a failed read or write. Listed paths are cut down to what the
// application's user could reach before they are sent back.
std::string text(const char* key) { return translate_message(current_locale(), key); }

std::string system_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

Result<UniqueFd> connect_with_retries(const std::string& path) {
  // The deadline is looked at only after a failed attempt, so at least one connect is made; the
  // wait between attempts is 25 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, because the terminating NUL copied below needs its own byte.
  if (path.size() >= sizeof address.sun_path) return Err(std::string("the socket path is too long"));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (;;) {
    // A new socket for each attempt, since the state of one whose connect failed is unspecified;
    // the old one is closed as `fd` leaves scope.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return Err(system_text(errno));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    // Kept before the clock is read, as later calls may change errno.
    const int error = errno;
    if (std::chrono::steady_clock::now() >= deadline) return Err(system_text(error));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Listing needs both read and search permission. As in the kernel's mode check, the first class
// that fits decides alone: an owner facing mode 0077 is refused, although group and others would
// be let in.
bool user_can_list(const struct stat& st, std::uint32_t uid, const std::vector<gid_t>& groups) {
  if (uid == 0) return true;
  if (st.st_uid == uid) return (st.st_mode & 0500) == 0500;
  for (gid_t g : groups) {
    if (g == st.st_gid) return (st.st_mode & 0050) == 0050;
  }
  return (st.st_mode & 0005) == 0005;
}

// One request's answer. Whatever the enumeration throws (a volume that makes the reader run out of
// memory, say) is that request's error: the session serves on.
IpcResponse serve_enumerate(const HelperEnumerator& enumerate, const std::string& root) {
  try {
    auto listed = enumerate(root);
    if (!listed) return ipc::Error{listed.error()};
    return ipc::Paths{std::move(*listed)};
  } catch (const std::exception& e) {
    return ipc::Error{e.what()};
  } catch (...) {
    return ipc::Error{"unknown exception"};
  }
}

}  // namespace

Status<> validate_helper_locale(const std::string& locale) {
  if (locale == "ja" || locale == "en") return Ok();
  return Err(text("options.invalid_locale"));
}

std::vector<std::string> paths_visible_to(std::vector<std::string> paths, std::uint32_t uid) {
  if (uid == 0 || paths.empty()) return paths;
  std::vector<gid_t> groups;
  if (const passwd* pw = ::getpwuid(uid)) {
    int count = 64;
    groups.resize(static_cast<std::size_t>(count));
    // With too little room the call fails and sets `count` to the number needed, so the second
    // call gets a buffer of that size. A user without a passwd entry keeps an empty list and is
    // judged by the owner and other bits.
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<std::size_t>(count));
      (void)::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  }
  std::map<std::string, bool> folders;  // folder -> listable, with every folder above it
  // Climbs towards the root and stops at the first folder that fails: /a/b asks for /a/b, then /a,
  // whose slash at 0 ends the climb. Each result is stored, so files sharing a folder cost one
  // stat of it. The lambda receives itself as `self` because it cannot name itself.
  const auto listable = [&](const std::string& folder, auto& self) -> bool {
    if (auto it = folders.find(folder); it != folders.end()) return it->second;
    bool ok = false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && user_can_list(st, uid, groups)) {
      const auto slash = folder.rfind('/');
      ok = slash == 0 || slash == std::string::npos || self(folder.substr(0, slash), self);
    }
    folders[folder] = ok;
    return ok;
  };
  std::vector<std::string> out;
  for (std::string& p : paths) {
    // A path without a slash has no folder to judge and is dropped; for one directly under the
    // root, the folder is "/" rather than an empty string.
    const auto slash = p.rfind('/');
    if (slash != std::string::npos && listable(slash == 0 ? "/" : p.substr(0, slash), listable)) {
      out.push_back(std::move(p));
    }
  }
  return out;
}

Status<> serve_fast_index_requests(int fd, const std::string& nonce, const HelperEnumerator& enumerate) {
  auto first = read_ipc_request(fd);
  if (!first) return Err(first.error());
  const auto* hello = std::get_if<ipc::Hello>(&*first);
  // A wrong greeting ends the session without a response being written.
  if (hello == nullptr || hello->nonce != nonce) return Err(text("fastIndex.helperAuthFailed"));
  if (auto valid = validate_helper_locale(hello->locale); !valid) {
    // A bad locale in the greeting is answered and ends the session; in a later request it is
    // answered and the loop goes on.
    if (auto w = write_ipc_response(fd, ipc::Error{valid.error()}); !w) return w;
    return Err(valid.error());
  }
  (void)set_locale(hello->locale);
  if (auto w = write_ipc_response(fd, ipc::Ready{}); !w) return w;
  for (;;) {
    auto request = read_ipc_request(fd);
    if (!request) return Err(request.error());
    if (std::holds_alternative<ipc::Stop>(*request)) return Ok();
    if (std::holds_alternative<ipc::Hello>(*request)) return Err(text("fastIndex.helperRequestInvalid"));
    const auto& e = std::get<ipc::Enumerate>(*request);
    if (auto valid = validate_helper_locale(e.locale); !valid) {
      if (auto w = write_ipc_response(fd, ipc::Error{valid.error()}); !w) return w;
      continue;
    }
    (void)set_locale(e.locale);
    if (auto w = write_ipc_response(fd, serve_enumerate(enumerate, e.root)); !w) return w;
  }
}

Status<> fast_index_helper_main(const std::string& pipe, const std::string& nonce, std::uint32_t parent_pid) {
  auto fd = connect_with_retries(pipe);
  if (!fd) return Err(fd.error());
  // For a connected stream socket these are the credentials the kernel recorded when the other
  // side called listen, not something sent over the channel.
  auto server = socket_peer(fd->get());
  if (!server) {
    return Err(
        translate_message(current_locale(), "fastIndex.pipeParentCheckFailed", {{"error", server.error()}}));
  }
  if (static_cast<std::uint32_t>(server->pid) != parent_pid) return Err(text("fastIndex.pipeParentMismatch"));
  const std::uint32_t app_uid = server->uid;
  // Declared outside the enumerator, which holds it by reference, so that it lasts across the
  // session's requests.
  CatalogCache cache;
  auto access = ntfs_volume_access();
  const MountTableSource mounts = [] { return ntfs::read_mount_table(); };
  // An application that gave up its wait (it shuts down, or switched the index off) has shut its
  // end of the socket: a long pass ends there instead of reading the rest of the volume.
  const PassAbandoned abandoned = [socket = fd->get()] {
    // A zero timeout makes this a glance that does not block. POLLRDHUP has to be asked for;
    // POLLHUP and POLLERR are reported regardless.
    pollfd p{socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
  };
  return serve_fast_index_requests(
      fd->get(), nonce, [&](const std::string& root) -> Result<std::vector<std::string>> {
        auto listed = enumerate_root_from_mft(root, cache, *access, mounts, abandoned);
        if (!listed) return listed;
        return paths_visible_to(std::move(*listed), app_uid);
      });
}

}  // namespace torvel
