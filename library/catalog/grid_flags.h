// The layout of a grid record's flags word: which bits hold which field of an item. The grid
// reply's writer and its reader (grid_reply.cpp) go through these fields only; the page reads and
// edits the same word with its own table of the same fields (ui/src/logic/grid.ts), and the
// reply fixture ui/tests/fixtures/grid-reply.bin, checked by both sides' tests, holds them to one
// layout.
#pragma once

#include <cstdint>

namespace torvel {

// One field: the value, cut by `mask` (taken before the shift), placed at `shift`.
struct GridFlagField {
  unsigned shift;
  std::uint32_t mask;
};

inline constexpr GridFlagField kGridFlagColor{0, 0xFFFFFFu};   // 0xRRGGBB
inline constexpr GridFlagField kGridFlagVideo{24, 1u};         // the kind: 0 photo, 1 video
inline constexpr GridFlagField kGridFlagStar{25, 1u};          // starred
inline constexpr GridFlagField kGridFlagQuarterTurns{26, 3u};  // (rotate / 90) mod 4
inline constexpr GridFlagField kGridFlagEdited{28, 1u};        // a saved edit, photos only
inline constexpr GridFlagField kGridFlagRating{29, 7u};        // 0..5

// `value` cut to the field's width and moved to its bits, ready to be or-ed into a word.
constexpr std::uint32_t grid_flag_bits(GridFlagField field, std::uint32_t value) {
  return (value & field.mask) << field.shift;
}

// The field's value in `flags`.
constexpr std::uint32_t grid_flag_value(std::uint32_t flags, GridFlagField field) {
  return (flags >> field.shift) & field.mask;
}

}  // namespace torvel
