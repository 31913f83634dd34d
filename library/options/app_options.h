// The user's options: one plain record, AppOptions, with four groups, its defaults and its JSON form.
//
// The same compact JSON form is the document stored in options.db, the "options" value the option
// commands answer with, and the "options" argument the interface sends back. The writer's member
// order is fixed (the order of the members below), so two equal records always give the same bytes.
// The reader is strict about form (an unknown member name at any level, or a value of the wrong type,
// rejects the whole document) and lenient about absence (an absent member takes its default). Values
// are not checked here; validate_app_options (options_validation.h) does that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/core/result.h"
#include "library/formats/media_format.h"

namespace torvel {

// The order of the media within each folder of the grid.
enum class MediaSort : std::uint8_t {
  taken_at = 0,  // by capture time
  filename = 1,  // by file name, without regard to case
  size = 2,      // by file size
};

// "taken_at", "filename" or "size".
std::string_view media_sort_name(MediaSort sort);
// The inverse of media_sort_name: exactly one of the three names, with case; anything else is
// nullopt. The mediaSort argument of set_media_sort is read by this same rule.
std::optional<MediaSort> parse_media_sort(std::string_view name);

struct SlideshowOptions {
  std::uint32_t interval_seconds = 5;  // 1 to 3600
  bool loop = true;
  bool show_caption = true;
  bool transition = true;
  friend bool operator==(const SlideshowOptions&, const SlideshowOptions&) = default;
};

// One print size in centimetres.
struct PrintSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PrintSize&, const PrintSize&) = default;
};

struct PrintOptions {
  // Exactly five once validated, each number from 1 to 100.
  std::vector<PrintSize> sizes_cm = {{5, 8}, {13, 18}, {9, 13}, {20, 25}, {10, 15}};
  bool high_quality_preview = false;
  bool full_resolution = false;  // 300 dpi renditions instead of 150
  bool lanczos8 = false;         // Lanczos-8 resampling instead of Lanczos-3
  friend bool operator==(const PrintOptions&, const PrintOptions&) = default;
};

struct UiOptions {
  bool effects = true;
  bool help_tags = true;
  bool single_click_exit = false;
  std::string skin = "blue";             // "blue", "green" or "dark"
  std::string thumbnail_label = "none";  // "none", "filename", "resolution" or "tags"
  MediaSort media_sort = MediaSort::taken_at;
  bool reverse_sort = false;
  friend bool operator==(const UiOptions&, const UiOptions&) = default;
};

// One switch per member, the members and their order given by the table of media formats
// (TORVEL_FORMAT_SWITCHES). tiff, heif, raw and video switch a whole group of extensions and own
// none themselves; tiff_ext, heif_ext and video_3gp stand for .tiff, .heif and .3gp; every other
// member is named after its one extension. enabled_formats.h turns them into extension lists.
struct FormatOptions {
#define TORVEL_FORMAT_MEMBER(name) bool name = true;
  TORVEL_FORMAT_SWITCHES(TORVEL_FORMAT_MEMBER)
#undef TORVEL_FORMAT_MEMBER
  friend bool operator==(const FormatOptions&, const FormatOptions&) = default;
};

struct AppOptions {
  std::uint32_t schema_version = 1;
  std::string locale = "ja";  // "ja" or "en"
  bool setup_started = false;
  bool setup_completed = false;
  std::vector<std::string> setup_pending_roots;
  bool scan_photos = true;  // false disables every photo extension
  bool auto_tag_on_first_scan = false;
  std::vector<std::string> auto_tag_pending_roots;
  bool fast_index_preferred = false;
  bool detect_duplicates = true;
  SlideshowOptions slideshow;
  PrintOptions printing;
  UiOptions ui;
  FormatOptions formats;
  bool face_detection_enabled = true;
  bool face_suggestions_enabled = true;
  std::uint8_t face_group_threshold = 75;       // 0 to 100 once validated
  std::uint8_t face_suggestion_threshold = 85;  // 0 to 100 once validated
  friend bool operator==(const AppOptions&, const AppOptions&) = default;
};

// A new default record (it passes validation); equal to a value-initialised AppOptions. Each call
// builds its own texts and lists.
AppOptions default_app_options();

// The default ui group alone; default_app_options takes its ui group from here.
UiOptions default_ui_options();

// The record as compact JSON (UTF-8, no whitespace, members in the fixed order, every member always
// written, whole numbers of sizes_cm as "5.0"). Never fails.
std::string serialize_app_options(const AppOptions& options);

// Reads a parsed JSON value into a record. The value must be an object; absent members (and absent
// members of a present group) take their defaults; null is a wrong type, not an absence. A repeated
// member name is settled by the JSON parser, which keeps the last one. The error text says what was
// wrong and where ("ui.media_sort: unknown variant ..."), and no partial record is returned.
// Any thread.
Result<AppOptions> app_options_from_json(const nlohmann::json& value);
Result<AppOptions> app_options_from_json(const nlohmann::ordered_json& value);

}  // namespace torvel
