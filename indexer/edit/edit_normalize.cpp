// Normalisation and exact comparison of edit records.
#include "indexer/edit/edit_normalize.h"

#include <cmath>

namespace torvel {
namespace {

// A finite value limited to [lo, hi]; anything else becomes the field's neutral value, so an
// infinity never turns into a bound.
double limit(double v, double lo, double hi, double neutral) {
  // This test has to come first: NaN fails both comparisons below and would be returned unchanged.
  // With bounds 0 and 1 and neutral 0, 1.7 gives 1 but infinity gives 0.
  if (!std::isfinite(v)) return neutral;
  return v < lo ? lo : (v > hi ? hi : v);
}

template <std::size_t N>
void limit_all(std::array<double, N>& a, double lo, double hi, double neutral) {
  for (double& v : a) v = limit(v, lo, hi, neutral);
}

// A NaN element makes two arrays differ, even an array and its own copy.
template <std::size_t N>
bool same(const std::array<double, N>& a, const std::array<double, N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

template <class T>
bool same_optional(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Presence is already known to match, so an empty `a` means both are absent.
  return !a || same(*a, *b);
}

template <std::size_t N>
bool same_list(const std::vector<std::array<double, N>>& a, const std::vector<std::array<double, N>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

// The nine tone fields of `e`, every other field neutral.
Edit tone_part(const Edit& e) {
  // A field left out here is invisible to edit_has_tone_changes, so a new tone field must be
  // copied too.
  Edit t;
  t.contrast = e.contrast;
  t.color = e.color;
  t.fill = e.fill;
  t.highlights = e.highlights;
  t.shadows = e.shadows;
  t.temp = e.temp;
  t.effect = e.effect;
  t.effect_color = e.effect_color;
  t.saturation = e.saturation;
  return t;
}

}  // namespace

Edit sanitize_edit(Edit e) {
  for (double* v : {&e.fill, &e.highlights, &e.shadows, &e.sharpen, &e.glow}) *v = limit(*v, 0, 1, 0);
  e.temp = limit(e.temp, -1, 1, 0);
  e.saturation = limit(e.saturation, -1, 1, 0);
  // Limiting comes before rounding, and the bounds survive it: 3.14159 becomes 314 / 100 = 3.14,
  // and 20 becomes 15.
  e.straighten = std::round(limit(e.straighten, -15, 15, 0) * 100) / 100;

  if (e.crop) {
    auto& c = *e.crop;
    limit_all(c, 0, 1, 0);
    // Corners in the wrong order give a negative side and are dropped by the same test as a crop
    // narrower than 0.01. The test runs on limited values, so a crop reaching beyond the picture
    // on all sides counts as whole.
    if (c[2] - c[0] < 0.01 || c[3] - c[1] < 0.01 || same(c, {0, 0, 1, 1})) e.crop.reset();
  }
  if (e.contrast) {
    auto& c = *e.contrast;
    limit_all(c, 0, 1, 0);
    // Levels 0.40 and 0.42 are only 0.02 apart, so the contrast is removed.
    if (c[1] - c[0] < 0.05 || same(c, {0, 1})) e.contrast.reset();
  }
  if (e.color) {
    // The neutral gain is 1, not 0, so a non-finite channel is left unchanged.
    limit_all(*e.color, 0.5, 2, 1);
    if (same(*e.color, {1, 1, 1})) e.color.reset();
  }
  if (e.effect_color) limit_all(*e.effect_color, 0, 1, 0);

  std::erase_if(e.redeye, [](std::array<double, 4>& spot) {
    if (!std::isfinite(spot[3])) return true;
    limit_all(spot, 0, 1, 0);
    return spot[2] <= 0 || spot[3] <= 0;
  });
  std::erase_if(e.retouch, [](std::array<double, 5>& spot) {
    if (!std::isfinite(spot[4])) return true;
    for (std::size_t i = 0; i < 4; ++i) spot[i] = limit(spot[i], 0, 1, 0);
    // Only the upper bound is applied to the size; zero and negative sizes must stay as they are
    // for the next line to remove the spot.
    if (spot[4] > 1) spot[4] = 1;
    return spot[4] <= 0;
  });

  if (e.trim) {
    const auto [start, end] = *e.trim;
    // A bad trim is removed whole, not limited: 2.00 to 2.04 is too short. There is no upper
    // bound, as the video's length is not known here.
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || end - start < 0.05) e.trim.reset();
  }
  if (e.focus) {
    Focus& f = *e.focus;
    f.x = limit(f.x, 0, 1, 0);
    f.y = limit(f.y, 0, 1, 0);
    f.amount = limit(f.amount, 0, 1, 0);
    // A non-finite size becomes the smallest size, not the default 0.5 of a missing key.
    f.size = limit(f.size, 0.02, 1, 0.02);
    if (f.color) limit_all(*f.color, 0, 1, 0);
  }
  return e;
}

bool focus_eq(const Focus& a, const Focus& b) {
  return a.kind == b.kind && a.x == b.x && a.y == b.y && a.size == b.size && a.amount == b.amount &&
         same_optional(a.color, b.color);
}

// Lists every field by hand; one missing here would make differing edits compare equal.
bool edit_eq(const Edit& a, const Edit& b) {
  const bool focus_same = a.focus.has_value() == b.focus.has_value() && (!a.focus || focus_eq(*a.focus, *b.focus));
  return same_optional(a.crop, b.crop) && same_optional(a.contrast, b.contrast) &&
         same_optional(a.color, b.color) && a.fill == b.fill && a.highlights == b.highlights &&
         a.shadows == b.shadows && a.temp == b.temp && a.straighten == b.straighten && a.effect == b.effect &&
         same_optional(a.effect_color, b.effect_color) && a.saturation == b.saturation && a.sharpen == b.sharpen &&
         a.glow == b.glow && focus_same && same_list(a.redeye, b.redeye) && same_list(a.retouch, b.retouch) &&
         same_optional(a.trim, b.trim);
}

// Compares only the tone fields with a neutral record, so an edit with nothing but sharpen gives
// false.
bool edit_has_tone_changes(const Edit& edit) { return !edit_eq(tone_part(edit), Edit{}); }

}  // namespace torvel
