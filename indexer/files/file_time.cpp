// The one conversion of last-write times. st_mtim becomes ticks since 1601 first, so that every
// later rule (the 1970 cut, the clamp, the 100-ns resolution) is applied to the same integer.
#include "indexer/files/file_time.h"

#include <limits>

#include "library/core/civil_date.h"

namespace torvel {

namespace {

constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::uint64_t kTicksPerSecond = 10000000;

}  // namespace

std::uint64_t ticks_from_unix_time(std::int64_t sec, std::int64_t nsec) {
  // Normalise a nanosecond part outside 0..999999999 into the seconds.
  __int128 total_ns = static_cast<__int128>(sec) * 1000000000 + nsec;
  __int128 ticks = total_ns / 100 + static_cast<__int128>(kSecondsFrom1601To1970) * kTicksPerSecond;
  if (total_ns < 0 && total_ns % 100 != 0) ticks -= 1;  // floor, not truncation toward zero
  if (ticks < 0) return 0;
  if (ticks > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(ticks);
}

FileTimes file_times_from_ticks(std::uint64_t ticks) {
  FileTimes out;
  if (ticks >= kUnixEpochTicks) {
    std::uint64_t since = ticks - kUnixEpochTicks;
    out.mtime = since / kTicksPerSecond;
    unsigned __int128 ns =
        static_cast<unsigned __int128>(out.mtime) * 1000000000u + (since % kTicksPerSecond) * 100;
    constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    out.mtime_ns = static_cast<std::int64_t>(ns > kMax ? kMax : ns);
  }

  // The instant as whole seconds since 1970 (floored) and the nanoseconds within that second.
  __int128 since = static_cast<__int128>(ticks) - static_cast<__int128>(kUnixEpochTicks);
  __int128 secs = since / static_cast<__int128>(kTicksPerSecond);
  __int128 rem = since % static_cast<__int128>(kTicksPerSecond);
  if (rem < 0) {
    rem += kTicksPerSecond;
    secs -= 1;
  }
  const auto sub_ns = static_cast<std::int64_t>(rem) * 100;
  const auto unix_secs = static_cast<std::int64_t>(secs);

  std::time_t t = static_cast<std::time_t>(unix_secs);
  std::tm local{};
  std::int64_t local_secs;
  if (::localtime_r(&t, &local) != nullptr) {
    local_secs = days_from_civil(static_cast<std::int64_t>(local.tm_year) + 1900,
                                 static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday)) *
                     86400 +
                 local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  } else {
    local_secs = unix_secs;  // no zone rules for this instant: keep the UTC clock
  }
  out.local_mtime_ms = local_secs * 1000 + sub_ns / 1000000;
  return out;
}

std::optional<unsigned __int128> stamp_nanos_from_ticks(std::uint64_t ticks) {
  if (ticks < kUnixEpochTicks) return std::nullopt;
  return static_cast<unsigned __int128>(ticks - kUnixEpochTicks) * 100;
}

}  // namespace torvel
