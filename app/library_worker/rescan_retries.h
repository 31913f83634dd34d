// The rescans the database refused. A rescan that failed because another connection held
// library.db or thumbs.db past the busy time-out is tried again by the library worker, after a wait
// that starts at kFirstRescanRetryDelay and doubles up to kLongestRescanRetryDelay, at most
// kMaxRescanRetries times (2, 4, 8, 16, 32, 60, 60 and 60 s: about four minutes, besides the tries
// themselves), until a try is not refused, the folder no longer lies under an always root, or the
// worker ends. A rescan of the folder, or of a folder above it, that succeeds in the meantime makes
// the retry needless.
//
// The worker keeps this record on its own thread and waits on its channel no longer than until the
// next retry is due, so a retry never holds up another request and the worker never sleeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/catalog/path_key.h"
#include "library/core/clock.h"

namespace torvel {

inline constexpr std::chrono::seconds kFirstRescanRetryDelay{2};
inline constexpr std::chrono::seconds kLongestRescanRetryDelay{60};
inline constexpr std::size_t kMaxRescanRetries = 8;

// How the rescan of one folder of a batch went.
enum class RescanOutcome {
  Skipped,    // the folder lies under no always root
  Succeeded,  // scanned
  Failed,     // failed for a reason a later try would not mend (reported)
  Refused,    // failed for a busy or locked database (reported)
};

class RescanRetries {
 public:
  // Takes the outcome of the rescan of `folder` at `now`: a refusal waits for its next try (or,
  // after its last one, is dropped); a success drops the retries of the folder and of every folder
  // below it; any other outcome drops the folder's own.
  void note(const std::filesystem::path& folder, RescanOutcome outcome, Clock::Instant now);
  // When the earliest waiting retry is due; none while no retry waits.
  std::optional<Clock::Instant> next_due() const;
  // The folders whose retry is due at `now`, in path order. They no longer wait, but keep their
  // count of refusals until note() is given the outcome of their try.
  std::vector<std::filesystem::path> take_due(Clock::Instant now);

 private:
  struct Retry {
    std::size_t refusals = 0;
    std::optional<Clock::Instant> due;  // none while its try runs
  };
  std::map<std::string, Retry, PathComponentLess> retries_;
};

}  // namespace torvel
