// How a media row's star and its rating follow each other: an item is starred exactly when its
// rating is above 0, and starring gives an unrated item rating 1 while unstarring clears the
// rating. The fragments are string literals, so that the statements built from them stay constant
// texts; each takes the parameter (or column) text it applies to. star_of_rating is the same rule
// for a row read back (the listings).
#pragma once

#include <cstdint>

// The star column from a rating: "star = (<rating> > 0)".
#define TORVEL_STAR_OF_RATING_SQL(rating) "star = (" rating " > 0)"

// The star and rating columns from a star flag: "star = <star>, rating = CASE WHEN <star> THEN
// MAX(rating, 1) ELSE 0 END".
#define TORVEL_RATING_OF_STAR_SQL(star) \
  "star = " star ", rating = CASE WHEN " star " THEN MAX(rating, 1) ELSE 0 END"

namespace torvel {

// Whether an item of `rating` is starred.
constexpr bool star_of_rating(std::int64_t rating) { return rating > 0; }

}  // namespace torvel
