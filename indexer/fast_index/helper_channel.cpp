// The helper channel's folder and peers.
#include "indexer/fast_index/helper_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace torvel {
namespace {

// Finds the folder and name of the session's socket and reads who owns a process or sits at the
// other end of a connection. The folder functions test what is on disk, and failed system calls
// come back as text built from errno.
std::string system_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

bool private_dir(const std::string& path, uid_t uid) {
  struct stat st {};
  // lstat does not follow a link, so a link to a suitable folder fails S_ISDIR.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 0777) == 0700;
}

}  // namespace

Result<std::string> fast_index_socket_dir(uid_t uid, bool create) {
  const std::string run = "/run/user/" + std::to_string(uid);
  if (private_dir(run, uid)) return run;
  const std::string tmp = "/tmp/lumora-fast-index-" + std::to_string(uid);
  // An existing entry is no error here: the check below decides whether it can be used.
  if (create && ::mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST) return Err(system_text(errno));
  if (!private_dir(tmp, uid)) return Err(tmp + " is not a folder of its own user with mode 0700");
  return tmp;
}

std::string fast_index_socket_name(const std::string& nonce) { return "lumora-fast-index-" + nonce; }

Result<uid_t> process_owner(std::uint32_t pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return Err(system_text(errno));
  return st.st_uid;
}

Result<PeerCredentials> socket_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return Err(system_text(errno));
  return PeerCredentials{cred.pid, cred.uid};
}

}  // namespace torvel
