// The listing query read out of the options service (options_service.h).
#include "app/options/options_service.h"

#include <utility>

#include "app/app_state.h"
#include "library/options/enabled_formats.h"

namespace torvel {

// Builds the query for a listing by joining the caller's filter with the formats and sort order of
// the options, copied once so that both come from the same record.
Result<ListingQuery> disabled_extensions_from_state(FilterArg filter, AppState& state) {
  AppOptions options;
  {
    auto guard = state.options->current.lock();
    // Unlike get_app_options_reply, this does not fall back on defaults, which could list with
    // formats and sort the user never chose.
    if (!guard) return Err(kPoisonedLockText);
    options = **guard;
  }
  ListingQuery query;
  query.star = filter.star;
  query.video = filter.video;
  query.photos_only = filter.photos_only;
  query.geo = filter.geo;
  query.has_faces = filter.has_faces;
  query.person_id = filter.person_id;
  query.text = std::move(filter.text);
  query.from = filter.from;
  query.to = filter.to;
  query.include_media_id = filter.include_media_id;
  query.disabled_extensions = disabled_extensions(options);
  query.media_sort = options.ui.media_sort;
  query.reverse_sort = options.ui.reverse_sort;
  return query;
}

}  // namespace torvel
