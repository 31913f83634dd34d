// An edit's tone and colour changes, defined once as three per-channel curves followed by one 3x3
// colour matrix, in the two forms the program uses: 256-entry byte tables applied to RGB8 pixels
// (the renderer, the effect previews), and the same curves sampled at 33 points with the matrix
// and the live-preview strengths of sharpen and glow (EditTables, which the viewer turns into an
// SVG filter). Curves and matrices are computed in doubles; only final pixels become bytes.
// Pure functions, no locks, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "indexer/edit/edit.h"
#include "library/core/json_writer.h"

namespace torvel {

// Luma weights of red, green and blue (saturation, the grey effects, the bw focus).
inline constexpr double kLumaRed = 0.299;
inline constexpr double kLumaGreen = 0.587;
inline constexpr double kLumaBlue = 0.114;

// Entry i of a channel is the output for input byte i; channels red, green, blue.
using ChannelCurves = std::array<std::array<std::uint8_t, 256>, 3>;
// Point i of a channel is the curve at input i/32, rounded to 4 decimals.
using ChannelPoints = std::array<std::array<double, 33>, 3>;
// Row-major m0..m8: red' = m0 R + m1 G + m2 B, and so on.
using ColorMatrix = std::array<double, 9>;

struct EditTables {
  ChannelPoints tables{};
  std::optional<ColorMatrix> matrix;
  double sharpen = 0;  // the edit's sharpen x 2
  double glow = 0;     // the edit's glow x 0.7
};

ChannelCurves tone_luts(const Edit& edit);
ChannelPoints tone_table_points(const Edit& edit);
// The matrix of the edit's effect ("bw", "sepia", "warm", "tint", "filtered_bw"); none otherwise.
std::optional<ColorMatrix> effect_matrix(const Edit& edit);
// Saturation then effect, as one matrix; none when neither applies.
std::optional<ColorMatrix> edit_color_matrix(const Edit& edit);

// Applies the curves, then the matrix, to interleaved R, G, B bytes in place, in one pass; bytes
// after the last whole pixel are left alone. Does nothing when the edit changes no tone.
void apply_tone_and_matrix(const Edit& edit, std::span<std::uint8_t> rgb);

// None when the edit changes no tone and has no sharpen or glow above 0.
std::optional<EditTables> compute_edit_tables(const Edit& edit);

// {"tables":[[33],[33],[33]],"matrix":[9] or null,"sharpen":n,"glow":n}, or null for none;
// non-finite numbers as null.
void write_edit_tables(JsonWriter& out, const std::optional<EditTables>& tables);
std::string edit_tables_json(const std::optional<EditTables>& tables);

}  // namespace torvel
