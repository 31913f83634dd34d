// BoxedOptional: copies never share the value, and it reads like the std::optional it replaces.
#include "library/core/boxed_optional.h"

#include <string>

#include <gtest/gtest.h>

namespace torvel {
namespace {

// Checks the value semantics of BoxedOptional: a copy made by construction or by assignment holds
// a value of its own, so writing to one side leaves the other as it was. The second test covers
// comparison with nullopt, plain values and std::optional, and conversion in both directions.
TEST(BoxedOptional, CopiesAreDeepAndIndependent) {
  BoxedOptional<std::string> a = std::string("original");
  BoxedOptional<std::string> b = a;
  *b = "changed";
  EXPECT_EQ(*a, "original");
  EXPECT_EQ(*b, "changed");
  b = a;
  // Emptying the source after the assignment shows that b holds its own copy, which still reads
  // "original".
  a.reset();
  EXPECT_FALSE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, "original");
  BoxedOptional<std::string> moved = std::move(b);
  EXPECT_EQ(*moved, "original");
}

TEST(BoxedOptional, ComparesAndConvertsLikeAnOptional) {
  BoxedOptional<int> empty;
  BoxedOptional<int> five = 5;
  EXPECT_TRUE(empty == std::nullopt);
  EXPECT_TRUE(empty == BoxedOptional<int>());
  EXPECT_FALSE(empty == five);
  EXPECT_TRUE(five == 5);
  EXPECT_TRUE(five == std::optional<int>(5));
  EXPECT_FALSE(five == std::optional<int>());
  EXPECT_EQ(five.to_optional(), std::optional<int>(5));
  EXPECT_EQ(empty.to_optional(), std::nullopt);
  BoxedOptional<int> from_optional = std::optional<int>(7);
  EXPECT_EQ(*from_optional, 7);
  five = std::nullopt;
  EXPECT_FALSE(five.has_value());
}

}  // namespace
}  // namespace torvel
