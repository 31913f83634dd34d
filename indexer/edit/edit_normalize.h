// Normalisation and comparison of edit records. Every edit the program saves, turns into preview
// tables or proposes automatically goes through sanitize_edit first; the renderer and the tables
// ask edit_has_tone_changes whether curves and a colour matrix are needed at all. Pure functions,
// any thread, never failing.
#pragma once

#include "indexer/edit/edit.h"

namespace torvel {

// Brings every value into its range (a non-finite value becomes the field's neutral value, not a
// bound), rounds straighten to 0.01 degree, and removes parts that would change nothing (a whole
// crop, contrast (0, 1), unit gains, spots of no size, a trim shorter than 0.05 s). Effect and
// focus names are kept as written.
Edit sanitize_edit(Edit edit);

// An independent copy (the record owns all its parts, so this is a plain copy).
inline Edit copy_edit(const Edit& edit) { return edit; }

// Exact equality: numbers as doubles (NaN equals nothing, -0 equals +0), names byte for byte,
// optional parts both absent or both present and equal, lists element by element in order.
bool focus_eq(const Focus& a, const Focus& b);
bool edit_eq(const Edit& a, const Edit& b);

// True when the edit changes tone or colour: contrast, color, effect or effect_color present, or
// fill, highlights, shadows, temp or saturation not 0 (NaN counts). Sharpen and glow never count.
bool edit_has_tone_changes(const Edit& edit);

}  // namespace torvel
