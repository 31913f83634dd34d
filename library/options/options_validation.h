// The rules every AppOptions record must satisfy before it is stored in options.db or becomes the
// application's current record.
#pragma once

#include <vector>

#include "library/core/result.h"
#include "library/options/app_options.h"

namespace torvel {

// Checks, in order, and reports only the first rule broken: schema_version is 1; locale is exactly
// "ja" or "en"; ui.skin is "blue", "dark" or "green"; ui.thumbnail_label is "resolution",
// "filename", "none" or "tags"; both face thresholds are at most 100; the slideshow interval is 1 to
// 3600 seconds; there are exactly five print sizes, all in range; at least one extension is enabled.
// The error is the translated message ("options.unsupported_schema" with {version}, and so on) in
// the process's current locale at the time of the call, not in the record's own locale.
// Any thread.
Status<> validate_app_options(const AppOptions& options);

// True when every width and height is finite and from 1 to 100, both ends included (looked at pair
// by pair, width first). True for an empty list.
bool print_sizes_in_range(const std::vector<PrintSize>& sizes);

}  // namespace torvel
