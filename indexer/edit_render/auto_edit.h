// The automatic correction of the viewer: channel gains (grey world over the middle tones) and
// black and white levels (0.5 % clipping of the luma histogram), estimated from the photo's
// stored grid thumbnail rather than from the file, and put into a copy of the edit the viewer is
// showing. Nothing is saved: the viewer applies the answer and saves it through set_edit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "indexer/edit/edit.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

inline constexpr const char* kNoThumbnailText = "no thumbnail";

// Gains r, g, b, each a multiple of 0.001 in [0.82, 1.24], moving 60 % of the way to the grey
// balance of the pixels whose luma lies in [0.08, 0.92]; none when fewer than 16 such pixels.
// `rgb` holds packed R, G, B bytes (a trailing partial pixel is ignored). Pure.
std::optional<std::array<double, 3>> auto_color_gains(std::span<const std::uint8_t> rgb);

// Levels lo in [0, 0.25] and hi in [0.75, 1], multiples of 0.001: the luma buckets below and above
// which fewer than floor(n / 200) pixels lie, with the pixels first multiplied by `gains` (or
// left as they are). None for fewer than 16 pixels. Pure.
std::optional<std::array<double, 2>> auto_contrast_levels(std::span<const std::uint8_t> rgb,
                                                          const std::optional<std::array<double, 3>>& gains);

// A copy of `edit` with its color replaced by auto_color_gains (when `color`) and then its
// contrast by auto_contrast_levels with the copy's colour (when `contrast`), an estimate of none
// removing the field; sanitized. Reads the thumb row of `id` on its own read-only connection to
// thumbs.db and decodes it at its stored size. Errors: kNoThumbnailText, the database's text, the
// decoder's text. Takes no lock.
Result<Edit> auto_edit_from_thumbnail(const LibraryPaths& paths, std::int64_t id, bool contrast, bool color,
                                      const Edit& edit);

}  // namespace torvel
