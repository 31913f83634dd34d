// The reader of the library filter, the optional argument `filter` of `grid`, `folders` and
// `timeline`: an object of the ten keys, or the positional form, an array of at most ten elements
// in the keys' declared order (star, video, photos_only, geo, text, from, to, person_id,
// include_media_id, has_faces). Unknown object keys are ignored; absent keys keep their defaults.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "library/catalog/filter_arg.h"
#include "library/catalog/listing.h"

namespace torvel {

// The filter in `value` (present and not null), or the reason it cannot be read: booleans must
// be true or false and `text` a string (null refused for both); the integers are null (none) or
// signed 64-bit integers, an integer above that range being an invalid value and a fraction or
// exponent an invalid type; any value other than an object or an array is an invalid type.
Result<FilterArg> filter_arg_from_json(const nlohmann::json& value);

// The first steps of every listing command: reads `filter` (absent or null: the unfiltered
// listing), then looks up AppState and joins the filter with the options' disabled formats and
// sort. Fails with the invalid-args text, the state's text or the poisoned-lock text.
struct ListingCall {
  std::shared_ptr<AppState> state;
  ListingQuery query;
};
Result<ListingCall> read_listing_call(CommandCall& call);

}  // namespace torvel
