// Calendar arithmetic on the proleptic Gregorian calendar, for the readers that turn a written
// date (EXIF text, a container's epoch, a broken-down local time) into a count of days. Pure and
// valid for every year an int64 day count can hold, negative years included.
#pragma once

#include <cstdint>

namespace torvel {

// Days from 1970-01-01 to the date y-m-d (negative before it); `m` is 1..12 and `d` 1..31.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

}  // namespace torvel
