// Last-write times. The catalogue keeps a file's time in three forms (whole seconds, nanoseconds and
// local milliseconds), all derived from one count of 100-nanosecond ticks since 1601-01-01 00:00 UTC,
// so that every stage that compares times (the enumeration, the reconciliation, the stamps) sees the
// same values at the same resolution. The conversion from st_mtim to ticks and from ticks to the
// three forms are pure functions.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace torvel {

// 1970-01-01 00:00 UTC in ticks since 1601.
inline constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;

// Ticks since 1601 of the POSIX time (sec, nsec), truncated to 100 ns; 0 for times before 1601 and
// the largest tick count for times beyond it.
std::uint64_t ticks_from_unix_time(std::int64_t sec, std::int64_t nsec);
inline std::uint64_t ticks_from_timespec(const struct timespec& ts) {
  return ticks_from_unix_time(ts.tv_sec, ts.tv_nsec);
}

struct FileTimes {
  // Whole seconds since 1970; 0 before 1970.
  std::uint64_t mtime = 0;
  // Nanoseconds since 1970, clamped to the largest signed 64-bit value; absent before 1970.
  std::optional<std::int64_t> mtime_ns;
  // The time on the local clock (the process's time zone, with that zone's rules at the instant), as
  // milliseconds from 1970-01-01 00:00 of that clock; negative before 1970.
  std::int64_t local_mtime_ms = 0;
};

// The three forms of a tick count. Reads the local time zone (localtime_r); any thread.
FileTimes file_times_from_ticks(std::uint64_t ticks);

// Nanoseconds since 1970 at 100-ns resolution, as kept in a file stamp; absent before 1970.
std::optional<unsigned __int128> stamp_nanos_from_ticks(std::uint64_t ticks);

}  // namespace torvel
