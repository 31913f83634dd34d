// validate_app_options: the eight ordered checks and their messages.
#include "library/options/options_validation.h"

#include <cmath>
#include <string>
#include <string_view>

#include "library/i18n/i18n.h"
#include "library/options/enabled_formats.h"

namespace torvel {
namespace {

// Runs the checks as a chain of early returns. Each failure hands a message key to reject, which
// translates it at once, so the caller gets finished text and not a key. The comparisons with
// allowed names are exact and case-sensitive: "blue" passes and "Blue" does not.
bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed) {
    if (value == a) return true;
  }
  return false;
}

bool in_range(double v) { return std::isfinite(v) && v >= 1.0 && v <= 100.0; }

Status<> reject(std::string_view key, const MessageParams& params = {}) {
  return Err(translate_message(current_locale(), key, params));
}

}  // namespace

bool print_sizes_in_range(const std::vector<PrintSize>& sizes) {
  for (const auto& size : sizes) {
    if (!in_range(size.width) || !in_range(size.height)) return false;
  }
  return true;
}

Status<> validate_app_options(const AppOptions& options) {
  if (options.schema_version != 1) {
    return reject("options.unsupported_schema", {{"version", std::to_string(options.schema_version)}});
  }
  if (!one_of(options.locale, {"ja", "en"})) return reject("options.invalid_locale");
  if (!one_of(options.ui.skin, {"blue", "dark", "green"})) return reject("options.unsupported_skin");
  if (!one_of(options.ui.thumbnail_label, {"resolution", "filename", "none", "tags"})) {
    return reject("options.unsupported_thumbnail_label");
  }
  if (options.face_group_threshold > 100 || options.face_suggestion_threshold > 100) {
    return reject("options.invalid_face_threshold");
  }
  if (options.slideshow.interval_seconds < 1 || options.slideshow.interval_seconds > 3600) {
    return reject("options.invalid_slideshow_interval");
  }
  // The count is tested as well because print_sizes_in_range accepts an empty list; four good
  // pairs are refused here too.
  if (options.printing.sizes_cm.size() != 5 || !print_sizes_in_range(options.printing.sizes_cm)) {
    return reject("options.invalid_print_sizes");
  }
  // This depends on scan_photos as well as on the switches: with scan_photos and formats.video
  // both off, the list is empty even if every other switch is on.
  if (enabled_extensions(options).empty()) return reject("options.no_enabled_formats");
  return Ok();
}

}  // namespace torvel
