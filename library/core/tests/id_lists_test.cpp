// Id lists: repeats dropped or counted, each id where it first occurs.
#include <gtest/gtest.h>

#include <vector>

#include "library/core/id_lists.h"

namespace torvel {
namespace {

TEST(IdLists, RepeatsAreDroppedOrCountedInFirstOrder) {
  const std::vector<std::int64_t> ids{7, -3, 7, 0, -3, 7};
  EXPECT_EQ(distinct_ids(ids), (std::vector<std::int64_t>{7, -3, 0}));
  EXPECT_EQ(counted_ids(ids), (std::vector<IdCount>{{7, 3}, {-3, 2}, {0, 1}}));
  EXPECT_TRUE(distinct_ids({}).empty());
  const std::vector<std::int64_t> many(100'000, 42);
  EXPECT_EQ(counted_ids(many), (std::vector<IdCount>{{42, 100'000}}));
}

}  // namespace
}  // namespace torvel
