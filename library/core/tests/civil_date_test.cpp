// Civil dates to day counts across leap rules, eras and both sides of the epoch.
#include <gtest/gtest.h>

#include "library/core/civil_date.h"

namespace torvel {
namespace {

TEST(CivilDate, DaysFromEpochFollowTheGregorianLeapRules) {
  struct Case {
    std::int64_t y;
    unsigned m, d;
    std::int64_t days;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},        {1969, 12, 31, -1},   {2000, 2, 29, 11016},  // 400-year leap day
      {2000, 3, 1, 11017},    {1900, 3, 1, -25508},                        // 1900 has no 29 February
      {1600, 2, 29, -135081}, {1, 1, 1, -719162},   {9999, 12, 31, 2932896},
      {10000, 1, 1, 2932897}, {0, 3, 1, -719468},   {-1, 3, 1, -719468 - 366},  // year 0 is a leap year
  };
  for (const Case& c : cases) {
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
  }
}

}  // namespace
}  // namespace torvel
