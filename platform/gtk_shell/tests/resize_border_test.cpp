#include "platform/gtk_shell/resize_border.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace torvel {
namespace {

std::string name_of(ResizeEdge edge) {
  const char* name = resize_cursor_name(edge);
  return name != nullptr ? name : "none";
}

// A 1400 × 900 window with the default border: 4 px bands, 16 px corners.
TEST(ResizeBorder, EdgesAndCornersOfARestoredWindow) {
  struct Case {
    double x, y;
    const char* edge;
  };
  const Case cases[] = {
      {0, 0, "nw-resize"},
      {1399, 0, "ne-resize"},
      {0, 899, "sw-resize"},
      {1399, 899, "se-resize"},
      {700, 0, "n-resize"},
      {700, 899, "s-resize"},
      {0, 450, "w-resize"},
      {1399, 450, "e-resize"},
      {700, 3.9, "n-resize"},
      {700, 4, "none"},
      {1396, 450, "e-resize"},
      {1395.9, 450, "none"},
      {700, 896, "s-resize"},
      {700, 895.5, "none"},
      {700, 450, "none"},
      // A corner reaches 16 px along either edge it joins, and no further.
      {15.5, 0, "nw-resize"},
      {16, 0, "n-resize"},
      {0, 15, "nw-resize"},
      {0, 16, "w-resize"},
      {1384, 899, "se-resize"},
      {1383.5, 899, "s-resize"},
      {1399, 884, "se-resize"},
      {1399, 883, "e-resize"},
      {10, 10, "none"},
      // Outside the window nothing resizes.
      {-1, 450, "none"},
      {1400, 450, "none"},
      {700, -0.5, "none"},
      {700, 900, "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_of(resize_edge_at(c.x, c.y, 1400, 900, false)), c.edge) << c.x << "," << c.y;
  }
}

TEST(ResizeBorder, AWindowOfFixedSizeHasNoBorder) {
  const std::pair<double, double> points[] = {{0, 0}, {1399, 450}, {700, 899}, {1399, 899}};
  for (const auto& [x, y] : points) {
    EXPECT_EQ(resize_edge_at(x, y, 1400, 900, true), ResizeEdge::None) << x << "," << y;
  }
}

// Bands and corners that would overlap in a tiny window go to the nearer edge.
TEST(ResizeBorder, ATinyWindowGivesEachPointTheNearerEdge) {
  struct Case {
    double x, y;
    const char* edge;
  };
  const Case cases[] = {
      {2, 3, "nw-resize"},  {3, 3, "ne-resize"},  {2, 20, "w-resize"},  {3, 20, "e-resize"},
      {2, 36, "sw-resize"}, {0, 39, "sw-resize"}, {5, 39, "se-resize"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_of(resize_edge_at(c.x, c.y, 6, 40, false)), c.edge) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace torvel
