// The tone curves and colour matrix of an edit, and the two forms built from them.
#include "indexer/edit/edit_tables.h"

#include <algorithm>
#include <cmath>

#include "indexer/edit/edit_normalize.h"

namespace torvel {
namespace {

// At temp 1 red is multiplied by 1.15 and blue by 0.85, at -1 the other way round; green never
// moves.
constexpr double kTempFactor = 0.15;

// NaN fails both comparisons and passes through unchanged.
double clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

// The curve of channel c (0 red, 1 green, 2 blue) at input x. The steps keep their order and
// their operand order: the golden values the viewer and the renderer share depend on it.
double channel_curve(const Edit& e, int c, double x) {
  if (e.color) x *= (*e.color)[static_cast<std::size_t>(c)];
  // Stretches the range between the two ends to 0..1: with [0.2, 0.8], 0.35 becomes 0.25. The ends
  // must differ, or this divides by zero.
  if (e.contrast) x = (x - (*e.contrast)[0]) / ((*e.contrast)[1] - (*e.contrast)[0]);
  // Has to precede the fill step: above 1 the base 1 - x would be negative, and pow with a
  // fractional exponent would give NaN.
  x = clamp01(x);
  // Lifts the dark end and keeps 0 and 1 fixed: fill 0.5 gives exponent 2, so 0.5 becomes 0.75.
  if (e.fill > 0) x = 1 - std::pow(1 - x, 2 * e.fill + 1);
  // Shadows darken most around x = 1/3 and highlights brighten most around 2/3, both leaving 0 and
  // 1 in place. At strength 1, 0.5 becomes 0.375 by shadows alone or 0.625 by highlights alone.
  if (e.shadows > 0) x = x - e.shadows * x * (1 - x) * (1 - x);
  if (e.highlights > 0) x = x + (1 - x) * (e.highlights * x * x);
  if (c == 0) x *= 1 + kTempFactor * e.temp;
  if (c == 2) x *= 1 - kTempFactor * e.temp;
  return clamp01(x);
}

// A pixel value from a double: nearest, halves away from zero, limited to 0..255 first.
std::uint8_t to_byte(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;  // NaN as well
  return r >= 255 ? 255 : static_cast<std::uint8_t>(r);
}

// Three equal rows give red, green and blue the same weighted sum, hence a grey pixel.
ColorMatrix rows_of(const std::array<double, 3>& row) {
  return {row[0], row[1], row[2], row[0], row[1], row[2], row[0], row[1], row[2]};
}

std::array<double, 3> effect_color_or(const Edit& e, std::array<double, 3> fallback) {
  return e.effect_color ? *e.effect_color : fallback;
}

}  // namespace

ChannelCurves tone_luts(const Edit& edit) {
  ChannelCurves out{};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) {
      out[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
          to_byte(255 * channel_curve(edit, c, i / 255.0));
    }
  }
  return out;
}

ChannelPoints tone_table_points(const Edit& edit) {
  ChannelPoints out{};
  for (int c = 0; c < 3; ++c) {
    // The step 0.03125 is 1/32 and exact in binary, so point 32 falls exactly on input 1.
    for (int i = 0; i < 33; ++i) {
      out[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
          std::round(10000 * channel_curve(edit, c, i * 0.03125)) / 10000;
    }
  }
  return out;
}

std::optional<ColorMatrix> effect_matrix(const Edit& edit) {
  if (!edit.effect) return std::nullopt;
  const std::string& name = *edit.effect;
  if (name == "bw") return rows_of({kLumaRed, kLumaGreen, kLumaBlue});
  // The first two rows sum to more than 1 (1.351 and 1.203), so white overshoots in red and green
  // and relies on to_byte to limit it to 255.
  if (name == "sepia") return ColorMatrix{0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131};
  if (name == "warm") return ColorMatrix{1.08, 0, 0, 0, 1, 0, 0, 0, 0.85};
  if (name == "tint") {
    const auto c = effect_color_or(edit, {1, 0.82, 0.6});
    // Dividing by the colour's own luma keeps a pixel's brightness while tinting it, before
    // limiting to bytes. The 0.05 floor prevents a division by zero for black.
    const double h = std::max(kLumaRed * c[0] + kLumaGreen * c[1] + kLumaBlue * c[2], 0.05);
    ColorMatrix m{};
    for (std::size_t i = 0; i < 3; ++i) {
      m[i * 3 + 0] = (c[i] / h) * kLumaRed;
      m[i * 3 + 1] = (c[i] / h) * kLumaGreen;
      m[i * 3 + 2] = (c[i] / h) * kLumaBlue;
    }
    return m;
  }
  if (name == "filtered_bw") {
    const auto c = effect_color_or(edit, {1, 0.55, 0});
    // The 0.2 share keeps every channel contributing, so a black filter colour still has a nonzero
    // sum. Dividing by that sum keeps white white: the default colour gives about 0.429, 0.539 and
    // 0.033.
    const std::array<double, 3> w = {(0.8 * c[0] + 0.2) * kLumaRed, (0.8 * c[1] + 0.2) * kLumaGreen,
                                     (0.8 * c[2] + 0.2) * kLumaBlue};
    const double s = w[0] + w[1] + w[2];
    return rows_of({w[0] / s, w[1] / s, w[2] / s});
  }
  return std::nullopt;
}

std::optional<ColorMatrix> edit_color_matrix(const Edit& edit) {
  if (edit.saturation == 0) return effect_matrix(edit);
  const double a = 1 + edit.saturation;
  const double k = 1 - a;
  const std::array<double, 3> luma = {kLumaRed, kLumaGreen, kLumaBlue};
  ColorMatrix s{};
  for (std::size_t i = 0; i < 3; ++i) {
    // Each row sums to a + k = 1, so greys stay put. Saturation -1 makes every row the luma
    // weights (grey); saturation 1 makes the red row 1.701, -0.587, -0.114.
    for (std::size_t j = 0; j < 3; ++j) s[i * 3 + j] = i == j ? a + k * luma[j] : k * luma[j];
  }
  const auto e = effect_matrix(edit);
  if (!e) return s;
  ColorMatrix m{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      // The effect stands on the left of the product, so saturation acts on the pixel first;
      // swapping the factors would change the colours.
      m[i * 3 + j] =
          (*e)[i * 3 + 0] * s[0 * 3 + j] + (*e)[i * 3 + 1] * s[1 * 3 + j] + (*e)[i * 3 + 2] * s[2 * 3 + j];
    }
  }
  return m;
}

void apply_tone_and_matrix(const Edit& edit, std::span<std::uint8_t> rgb) {
  if (!edit_has_tone_changes(edit)) return;
  const ChannelCurves curves = tone_luts(edit);
  const auto matrix = edit_color_matrix(edit);
  const std::size_t pixels = rgb.size() / 3;
  for (std::size_t p = 0; p < pixels; ++p) {
    std::uint8_t* px = rgb.data() + p * 3;
    // All three inputs are read before any byte is written, because each output mixes all of them.
    const double r = curves[0][px[0]];
    const double g = curves[1][px[1]];
    const double b = curves[2][px[2]];
    if (matrix) {
      const ColorMatrix& m = *matrix;
      px[0] = to_byte((m[0] * r + m[1] * g) + m[2] * b);
      px[1] = to_byte((m[3] * r + m[4] * g) + m[5] * b);
      px[2] = to_byte((m[6] * r + m[7] * g) + m[8] * b);
    } else {
      px[0] = static_cast<std::uint8_t>(r);
      px[1] = static_cast<std::uint8_t>(g);
      px[2] = static_cast<std::uint8_t>(b);
    }
  }
}

std::optional<EditTables> compute_edit_tables(const Edit& edit) {
  // Written as !(x > 0) so that NaN counts as no sharpen or glow. With sharpen alone the result
  // still carries curves, then the plain i/32 ramp, and no matrix.
  if (!edit_has_tone_changes(edit) && !(edit.sharpen > 0) && !(edit.glow > 0)) return std::nullopt;
  EditTables t;
  t.tables = tone_table_points(edit);
  t.matrix = edit_color_matrix(edit);
  t.sharpen = edit.sharpen * 2;
  t.glow = edit.glow * 0.7;
  return t;
}

void write_edit_tables(JsonWriter& out, const std::optional<EditTables>& tables) {
  if (!tables) {
    out.null();
    return;
  }
  // JsonWriter writes a non-finite double as null.
  out.begin_object().key("tables").begin_array();
  for (const auto& channel : tables->tables) {
    out.begin_array();
    for (double p : channel) out.value(p);
    out.end_array();
  }
  out.end_array().key("matrix");
  if (tables->matrix) {
    out.begin_array();
    for (double m : *tables->matrix) out.value(m);
    out.end_array();
  } else {
    out.null();
  }
  out.key("sharpen").value(tables->sharpen).key("glow").value(tables->glow).end_object();
}

std::string edit_tables_json(const std::optional<EditTables>& tables) {
  JsonWriter out;
  write_edit_tables(out, tables);
  return out.take();
}

}  // namespace torvel
