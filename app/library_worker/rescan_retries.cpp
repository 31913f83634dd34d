// The record of refused rescans and their back-off.
#include "app/library_worker/rescan_retries.h"

#include <algorithm>

#include "library/core/path_text.h"

namespace torvel {
namespace {

// The wait before the try that follows the `refusals`-th refusal.
Clock::Instant::duration delay_after(std::size_t refusals) {
  // Starts at 2 s and doubles once per refusal after the first: 1 refusal gives 2 s, 5 give 32 s,
  // and 6 reach 64 s, which the final min cuts to 60 s. The loop stops once the cap is reached, so
  // a large count can't overflow the duration.
  auto delay = std::chrono::duration_cast<Clock::Instant::duration>(kFirstRescanRetryDelay);
  for (std::size_t n = 1; n < refusals && delay < kLongestRescanRetryDelay; ++n) delay *= 2;
  return std::min(delay, std::chrono::duration_cast<Clock::Instant::duration>(kLongestRescanRetryDelay));
}

}  // namespace

void RescanRetries::note(const std::filesystem::path& folder, RescanOutcome outcome, Clock::Instant now) {
  const std::string key = path_text(folder);
  switch (outcome) {
    case RescanOutcome::Refused: {
      Retry& retry = retries_[key];
      // Counts 1 to 8 each set a new due time; the ninth refusal drops the entry. The reference is
      // dangling after the erase and must not be used past it.
      if (++retry.refusals > kMaxRescanRetries) {
        retries_.erase(key);
      } else {
        retry.due = now + delay_after(retry.refusals);
      }
      return;
    }
    case RescanOutcome::Succeeded:
      // The walk of a folder covers every folder below it.
      std::erase_if(retries_, [&](const auto& entry) { return path_is_within(entry.first, key); });
      return;
    case RescanOutcome::Failed:
    case RescanOutcome::Skipped: retries_.erase(key); return;
  }
}

std::optional<Clock::Instant> RescanRetries::next_due() const {
  std::optional<Clock::Instant> earliest;
  for (const auto& [folder, retry] : retries_) {
    if (retry.due && (!earliest || *retry.due < *earliest)) earliest = retry.due;
  }
  return earliest;
}

std::vector<std::filesystem::path> RescanRetries::take_due(Clock::Instant now) {
  std::vector<std::filesystem::path> due;
  for (auto& [folder, retry] : retries_) {
    if (!retry.due || *retry.due > now) continue;
    // Clearing the due time instead of erasing the entry keeps the refusal count, so another
    // refusal continues the doubling. It also hides the folder from next_due() while its try runs.
    retry.due.reset();
    due.emplace_back(folder);
  }
  return due;
}

}  // namespace torvel
