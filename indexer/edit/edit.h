// The edit record of a photo (and the trim of a video): every adjustment is held here and nowhere
// else, never in the media file. It travels only as JSON, in two written forms:
//
//   declared order  command replies and the history lists: fields in the order of the record
//                   below, only those that carry something, no whitespace ("{}" for the neutral
//                   record);
//   sorted keys     the stored text (media.edit, edit_history.cur) and the sidecar's "edit" entry:
//                   the same fields with their keys in byte order, so equal records give
//                   byte-equal texts.
//
// Both written forms print numbers as the shortest text that reads back to the same double, whole
// values with ".0". Readers accept an object (keys in any order, unknown keys skipped) or an array
// (fields by position, missing ones at their defaults). Reading never clamps or rounds: that is
// edit_normalize.h. All functions are pure and run on any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/core/result.h"

namespace torvel {

// The focus effect: "soft" blurs outside the focus area, "bw" greys it, "grad" tints above a line;
// any other kind is kept as written and renders nothing. Defaults apply to each missing key.
struct Focus {
  std::string kind = "soft";
  double x = 0.5;
  double y = 0.5;
  double size = 0.5;
  double amount = 0.5;
  std::optional<std::array<double, 3>> color;  // grad tint; absent means (1, 0.7, 0.4)
};

// Seventeen fields, in the declared order of the array form and of serialize_edit. Every default
// is also the value of an absent key; all defaults together are the neutral record.
struct Edit {
  std::optional<std::array<double, 4>> crop;      // x0, y0, x1, y1 of the straightened picture
  std::optional<std::array<double, 2>> contrast;  // black and white input levels
  std::optional<std::array<double, 3>> color;     // channel gains before the tone curve
  double fill = 0;
  double highlights = 0;
  double shadows = 0;
  double temp = 0;
  double straighten = 0;  // degrees, positive turns clockwise
  std::optional<std::string> effect;
  std::optional<std::array<double, 3>> effect_color;
  double saturation = 0;
  double sharpen = 0;
  double glow = 0;
  std::optional<Focus> focus;
  // The two spot lists hold at most kMaxEditSpots each once saved or imported (sidecar_entries.h
  // says why); reading takes any length.
  std::vector<std::array<double, 4>> redeye;   // cx, cy, rx, ry of the oriented photo
  std::vector<std::array<double, 5>> retouch;  // x, y, sx, sy, size
  std::optional<std::array<double, 2>> trim;   // video span in seconds; images ignore it
};

// The undo and redo state of one photo: `past` oldest first (undo takes the last), `future`
// nearest first (redo takes the first).
struct EditHistory {
  std::vector<Edit> past;
  std::vector<Edit> future;
};

// Readers. A failure is the decode error's message ("invalid type: null, expected struct Edit",
// "invalid length 3, expected an array of length 4", "duplicate field `fill`", "missing field
// `future`", the JSON parser's own text for malformed JSON) and gives no record at all.

// One record from text (media.edit); whitespace may surround it, nothing else may follow.
Result<Edit> edit_params_from_json(std::string_view text);
// A JSON array of records in either form, from text (edit_history.past and .future).
Result<std::vector<Edit>> edit_list_from_json(std::string_view text);
// One record from a value the command layer has already parsed.
Result<Edit> edit_from_json_value(const nlohmann::json& value);
// A list of records from a parsed value, which must be an array ("expected a sequence").
Result<std::vector<Edit>> edit_list_from_json_value(const nlohmann::json& value);
// The `history` argument: an object with "past" and "future" (both required, other keys skipped)
// or an array [past, future] of exactly two lists.
Result<EditHistory> edit_history_from_json_value(const nlohmann::json& value);

// Writers; none can fail.

// Appends the declared-order form of `edit` to `out`.
void serialize_edit(const Edit& edit, std::string& out);
std::string serialize_edit(const Edit& edit);
// "[" records in declared-order form joined by "," "]"; "[]" for an empty list.
std::string edit_list_to_json(const std::vector<Edit>& edits);
// {"past":[...],"future":[...]}, the reply of edit_history.
std::string edit_history_to_json(const EditHistory& history);
// The sorted-key form as a value (keys in byte order); the sidecar writer's "edit" entry.
nlohmann::json edit_to_json_value(const Edit& edit);
// The compact text of edit_to_json_value: the stored text of media.edit and edit_history.cur.
std::string edit_stored_text(const Edit& edit);

}  // namespace torvel
