// The sockets a killed application left behind. The application binds its end of a helper session
// in the socket folder and removes the file once the helper has joined it; a program killed in
// between leaves the file there for good. Each start of the application sweeps them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace torvel {

// Removes from the socket folder of user `uid` (fast_index_socket_dir, not created here) every
// file that is ours and stale: named "lumora-fast-index-" and 32 lower-case hexadecimal digits, a
// socket, owned by `uid`, and bound by no socket any more (the system's list of bound local
// sockets, /proc/net/unix, names no socket at its path: the program that bound it has ended). A
// folder that is missing or not private, and a list that cannot be read, remove nothing. Answers
// the paths removed.
std::vector<std::string> remove_stale_fast_index_sockets(uid_t uid);

}  // namespace torvel
