// The estimators of the automatic correction on synthetic pixel buffers, each row of the table a
// picture made of a few colours in given counts.
#include "indexer/edit_render/auto_edit.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace torvel {
namespace {

using Gains = std::optional<std::array<double, 3>>;
using Levels = std::optional<std::array<double, 2>>;

struct Patch {
  std::array<std::uint8_t, 3> rgb;
  int count;
};

std::vector<std::uint8_t> picture(const std::vector<Patch>& patches) {
  std::vector<std::uint8_t> out;
  for (const Patch& p : patches)
    for (int i = 0; i < p.count; ++i) out.insert(out.end(), p.rgb.begin(), p.rgb.end());
  return out;
}

TEST(AutoEdit, EstimatesGainsAndLevels) {
  struct Case {
    std::string name;
    std::vector<Patch> patches;
    Gains given;  // the colour the contrast estimate assumes
    Gains gains;
    Levels levels;
  };
  const std::vector<Case> cases = {
      // Grey everywhere: unit gains, both points at bucket 128, levels pushed to their limits.
      {"grey", {{{128, 128, 128}, 64}}, std::nullopt, Gains{{1.0, 1.0, 1.0}}, Levels{{0.25, 0.75}}},
      // Black and white only: no middle tones for the gains, the full range for the levels.
      {"black and white",
       {{{0, 0, 0}, 50}, {{255, 255, 255}, 50}},
       std::nullopt,
       std::nullopt,
       Levels{{0.0, 1.0}}},
      // 15 middle pixels are too few; 16 are enough.
      {"15 middle", {{{0, 0, 0}, 100}, {{128, 128, 128}, 15}}, std::nullopt, std::nullopt, Levels{{0.0, 0.75}}},
      {"16 middle",
       {{{0, 0, 0}, 100}, {{128, 128, 128}, 16}},
       std::nullopt,
       Gains{{1.0, 1.0, 1.0}},
       Levels{{0.0, 0.75}}},
      // Ratios beyond 1.4 and below 0.7 reach the ends 1.24 and 0.82; 1.299 gives 1.179.
      {"reddish", {{{200, 100, 100}, 20}}, std::nullopt, Gains{{0.82, 1.179, 1.179}}, Levels{{0.25, 0.75}}},
      {"greenish", {{{100, 200, 20}, 20}}, std::nullopt, Gains{{1.24, 0.849, 1.24}}, Levels{{0.25, 0.75}}},
      // The histogram is taken of the pixels times the given gains (24 and 276 -> 255), against
      // 20 and 230 (0.078, 0.902) without them.
      {"dark and light",
       {{{20, 20, 20}, 30}, {{230, 230, 230}, 30}},
       std::nullopt,
       Gains{{1.0, 1.0, 1.0}},
       Levels{{0.078, 0.902}}},
      {"dark and light with gains",
       {{{20, 20, 20}, 30}, {{230, 230, 230}, 30}},
       Gains{{1.2, 1.2, 1.2}},
       Gains{{1.0, 1.0, 1.0}},
       Levels{{0.094, 1.0}}},
      // One pixel in 200 is below the threshold: with 400 pixels, 2 black ones are ignored, 3 count.
      {"2 in 400",
       {{{0, 0, 0}, 2}, {{100, 100, 100}, 398}},
       std::nullopt,
       Gains{{1.0, 1.0, 1.0}},
       Levels{{0.25, 0.75}}},
      {"3 in 400",
       {{{0, 0, 0}, 3}, {{100, 100, 100}, 397}},
       std::nullopt,
       Gains{{1.0, 1.0, 1.0}},
       Levels{{0.0, 0.75}}},
      // Fewer than 16 pixels (48 bytes) give no levels; NaN gains from an unchecked edit count as 0.
      {"tiny", {{{128, 128, 128}, 15}}, std::nullopt, std::nullopt, std::nullopt},
      {"nan gains",
       {{{128, 128, 128}, 20}},
       Gains{{std::nan(""), 1e300, -4.0}},
       Gains{{1.0, 1.0, 1.0}},
       Levels{{0.25, 0.75}}},
  };
  for (const Case& c : cases) {
    const auto rgb = picture(c.patches);
    EXPECT_EQ(auto_color_gains(rgb), c.gains) << c.name;
    EXPECT_EQ(auto_contrast_levels(rgb, c.given), c.levels) << c.name;
  }
}

}  // namespace
}  // namespace torvel
