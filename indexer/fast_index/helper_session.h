// The application side of a fast-index session: one helper process, started through pkexec (or
// directly, for tests and for volumes the user may read), joined over a private socket. The
// application accepts only the process it started, the helper only the application named on its
// command line, and the first message carries the nonce only the two know.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "indexer/fast_index/ipc_frames.h"
#include "library/core/result.h"
#include "platform/process/child_process.h"

namespace torvel {

enum class HelperLaunch { Elevated, Direct };

struct HelperStartOptions {
  std::filesystem::path executable;  // empty: this program (/proc/self/exe)
  HelperLaunch launch = HelperLaunch::Elevated;
  std::chrono::milliseconds connect_limit = std::chrono::seconds(60);
  std::chrono::milliseconds response_limit = std::chrono::seconds(60);
};

// The nonce of a start: 16 random bytes and the start counter (first value 1), as 32 lower-case
// hexadecimal digits, the high half first.
std::string format_session_nonce(const unsigned char (&random)[16], std::uint64_t counter);

// One helper. Discarding a live session asks the helper to stop, waits 3 s for it, then ends it.
struct FastIndexSession {
  std::string nonce;
  UniqueFd socket;
  std::optional<ChildProcess> helper;
  bool alive = false;
  std::chrono::milliseconds response_limit = std::chrono::seconds(60);

  FastIndexSession() = default;
  FastIndexSession(FastIndexSession&&) = default;
  FastIndexSession& operator=(FastIndexSession&&) = delete;
  ~FastIndexSession();
};

// Starts a helper and completes the hello. Errors: the "fastIndex." texts of the start.
Result<FastIndexSession> start_fast_index_session(const HelperStartOptions& options);
// The media files below `root` from the helper. A failure of the socket marks the session dead and
// ends the helper; an answered error ("fastIndex.enumerationUnavailable") leaves it alive. A wait
// that `abandoned` ends (checked every 10 ms) is such a failure too: the helper is ended.
Result<std::vector<std::filesystem::path>> enumerate_via_fast_index(FastIndexSession& session,
                                                                    const std::string& root,
                                                                    const WaitAbandoned& abandoned = {});
// Ends the helper at once (shutdown); nothing for a session that is not alive.
void terminate_fast_index_helper(FastIndexSession& session);

}  // namespace torvel
