/*
 * Checks the conversion of Unix time to ticks of 100 ns counted from 1601, and of ticks to whole
 * seconds, nanoseconds and local milliseconds. Expected values are mostly written relative to the
 * tick of 1970, so the edges read as small offsets from it. Local time depends on the zone of the
 * whole process, so the tests that check it pin TZ first and put it back on leaving.
 */
#include "indexer/files/file_time.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace torvel {
namespace {

// Sets TZ for one test and restores it afterwards. POSIX TZ strings need no zone database.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which the destructor restores by unsetting it; a TZ set to
  // an empty string is kept as a value.
  std::optional<std::string> old_;
};

constexpr std::uint64_t kEpoch = kUnixEpochTicks;
constexpr std::int64_t kNine = 9 * 3600 * 1000;  // JST in ms

TEST(FileTime, TicksFromUnixTime) {
  struct Case {
    std::int64_t sec;
    std::int64_t nsec;
    std::uint64_t ticks;
  };
  // A tick count is seconds times 10000000 plus nsec / 100 plus the epoch: 1 s and 234567891 ns
  // give 10000000 + 2345678 = 12345678. Nanoseconds count forward even from a negative second, so
  // -1 s and 999999999 ns come to -1 tick.
  const Case cases[] = {
      {0, 0, kEpoch},
      {1, 234567891, kEpoch + 12345678},  // truncated to 100 ns
      {-1, 999999999, kEpoch - 1},        // 1 ns before 1970 is the tick before it
      {-1, 0, kEpoch - 10000000},
      {-11644473600, 0, 0},  // 1601-01-01
      {-11644473601, 0, 0},  // before 1601: clamped
      {std::numeric_limits<std::int64_t>::max(), 999999999, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<std::int64_t>::min(), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ticks_from_unix_time(c.sec, c.nsec), c.ticks) << c.sec << "." << c.nsec;
  }
}

TEST(FileTime, ThreeFormsInTokyo) {
  // POSIX counts hours west of UTC as positive, so -9 means nine hours ahead.
  ScopedTimeZone tz("JST-9");
  constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::uint64_t ticks;
    std::uint64_t mtime;
    std::optional<std::int64_t> mtime_ns;
    std::optional<std::int64_t> local_ms;  // not checked when absent
  };
  // Before 1970 the seconds are 0 and the nanoseconds absent, while local time still runs on,
  // rounded down: one tick early is -1 ms, not 0. The clamp starts where ticks times 100 pass the
  // signed 64-bit maximum: 92233720368547758 ticks still fit, with 7 ns to spare.
  const Case cases[] = {
      {"epoch", kEpoch, 0, 0, kNine},
      {"1.9999999 s", kEpoch + 19999999, 1, 1999999900, kNine + 1999},
      {"one tick before 1970", kEpoch - 1, 0, std::nullopt, kNine - 1},
      {"one second before 1970", kEpoch - 10000000, 0, std::nullopt, kNine - 1000},
      {"1601", 0, 0, std::nullopt, -11644473600000 + kNine},
      {"2024-02-29 15:30:00.250 UTC", kEpoch + 17092206002500000, 1709220600, 1709220600250000000,
       1709220600250 + kNine},
      {"largest nanoseconds without clamp", kEpoch + 92233720368547758, 9223372036, 9223372036854775800,
       std::nullopt},
      {"first clamped", kEpoch + 92233720368547759, 9223372036, kMaxI64, std::nullopt},
      {"largest tick", std::numeric_limits<std::uint64_t>::max(),
       (std::numeric_limits<std::uint64_t>::max() - kEpoch) / 10000000, kMaxI64, std::nullopt},
  };
  for (const Case& c : cases) {
    FileTimes t = file_times_from_ticks(c.ticks);
    EXPECT_EQ(t.mtime, c.mtime) << c.what;
    EXPECT_EQ(t.mtime_ns, c.mtime_ns) << c.what;
    if (c.local_ms) {
      EXPECT_EQ(t.local_mtime_ms, *c.local_ms) << c.what;
    }
  }
}

TEST(FileTime, LocalTimeFollowsTheZoneRulesAtThatInstant) {
  // Summer time runs from the last Sunday of March to the last Sunday of October. One fixed offset
  // for both dates would fail one of the two checks.
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  constexpr std::int64_t kHour = 3600 * 1000;
  // 2023-01-15 12:00 UTC is 13:00 CET; 2023-07-15 12:00 UTC is 14:00 CEST.
  const std::uint64_t winter = kEpoch + std::uint64_t{1673784000} * 10000000;
  const std::uint64_t summer = kEpoch + std::uint64_t{1689422400} * 10000000;
  EXPECT_EQ(file_times_from_ticks(winter).local_mtime_ms, 1673784000000 + kHour);
  EXPECT_EQ(file_times_from_ticks(summer).local_mtime_ms, 1689422400000 + 2 * kHour);
}

TEST(FileTime, StampNanosAreAbsentBefore1970) {
  EXPECT_EQ(stamp_nanos_from_ticks(kEpoch - 1), std::nullopt);
  EXPECT_EQ(stamp_nanos_from_ticks(kEpoch), static_cast<unsigned __int128>(0));
  const auto big = stamp_nanos_from_ticks(std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(big);
  // Widened before the multiplication, since this product does not fit 64 bits.
  EXPECT_EQ(*big, static_cast<unsigned __int128>(std::numeric_limits<std::uint64_t>::max() - kEpoch) * 100);
}

}  // namespace
}  // namespace torvel
