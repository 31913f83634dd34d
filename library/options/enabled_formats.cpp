// disabled_extensions and enabled_extensions, read from the table of media formats.
#include "library/options/enabled_formats.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "library/formats/media_format.h"

namespace torvel {
namespace {

// Every switch of the formats group by its member name, which the table's rows give.
constexpr std::pair<std::string_view, bool FormatOptions::*> kSwitches[] = {
#define TORVEL_FORMAT_ENTRY(name) {#name, &FormatOptions::name},
    TORVEL_FORMAT_SWITCHES(TORVEL_FORMAT_ENTRY)
#undef TORVEL_FORMAT_ENTRY
};

bool switch_on(const FormatOptions& formats, std::string_view name) {
  for (const auto& [member, flag] : kSwitches) {
    if (member == name) return formats.*flag;
  }
  // A name missing from the switch table counts as off, so a format row with an unknown key or
  // group ends up disabled.
  return false;
}

bool switched_on(const FormatOptions& formats, const MediaFormat& format) {
  // A format without a group depends on its own switch alone. With the tiff switch off, tif and
  // tiff are both off whatever their own switches say.
  return (format.group.empty() || switch_on(formats, format.group)) && switch_on(formats, format.key);
}

}  // namespace

std::vector<std::string> disabled_extensions(const AppOptions& options) {
  std::vector<std::string> disabled;
  if (!options.scan_photos) {
    for (const MediaFormat& format : media_formats()) {
      if (format.kind == MediaKind::Photo) disabled.emplace_back(format.extension);
    }
  }
  // Runs whatever scan_photos says, which is how videos get their say and how an extension can be
  // listed twice.
  for (const MediaFormat& format : media_formats()) {
    if (!switched_on(options.formats, format)) disabled.emplace_back(format.extension);
  }
  return disabled;
}

std::vector<std::string> enabled_extensions(const AppOptions& options) {
  // Derived from the disabled list so that the switch rules live in one place; repeats there do no
  // harm, as only membership is tested.
  const std::vector<std::string> disabled = disabled_extensions(options);
  std::vector<const MediaFormat*> in_order;
  for (const MediaFormat& format : media_formats()) in_order.push_back(&format);
  // Sorts pointers, leaving the table's own order alone; the rows must outlive this function's use
  // of them. Rows sharing an enabled_place would come out in unspecified order.
  std::sort(in_order.begin(), in_order.end(),
            [](const MediaFormat* a, const MediaFormat* b) { return a->enabled_place < b->enabled_place; });
  std::vector<std::string> enabled;
  for (const MediaFormat* format : in_order) {
    if (std::find(disabled.begin(), disabled.end(), format->extension) == disabled.end()) {
      enabled.emplace_back(format->extension);
    }
  }
  return enabled;
}

}  // namespace torvel
