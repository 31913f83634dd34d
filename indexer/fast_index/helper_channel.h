// Where the application and its fast-index helper meet: a stream socket in a folder that only the
// application's user can enter (/run/user/UID when it is such a folder, else /tmp/lumora-fast-index-UID,
// made 0700), named after the session's nonce. Both ends derive the folder from the application's
// user id and check it (owned by that user, mode 0700, not a link) before they use it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "library/core/result.h"

namespace torvel {

// The socket folder of user `uid`; `create` makes the /tmp form when it is missing. Errors: the
// system's text, or a text saying why the folder is not private.
Result<std::string> fast_index_socket_dir(uid_t uid, bool create);
// The socket's file name for a nonce: "lumora-fast-index-" + nonce.
std::string fast_index_socket_name(const std::string& nonce);
// The owner of a running process (from /proc/PID). The system's text on failure.
Result<uid_t> process_owner(std::uint32_t pid);
// The credentials of the peer of a connected AF_UNIX socket.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
Result<PeerCredentials> socket_peer(int fd);

}  // namespace torvel
