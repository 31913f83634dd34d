// The resize border's hit test, apart from GTK so that its table can be checked by itself.
#include "platform/gtk_shell/resize_border.h"

namespace torvel {
namespace {

// Which end of a span of `length` the position `at` lies within `reach` of: -1 the start, 1 the
// end, 0 neither; the nearer end where both are within reach.
int end_within(double at, double length, double reach) {
  const bool near_start = at < reach;
  const bool near_end = at >= length - reach;
  if (near_start && near_end) return at < length / 2 ? -1 : 1;
  return near_start ? -1 : near_end ? 1 : 0;
}

}  // namespace

ResizeEdge resize_edge_at(double x, double y, double width, double height, bool fixed, ResizeBorder border) {
  if (fixed || x < 0 || y < 0 || x >= width || y >= height) return ResizeEdge::None;
  int across = end_within(x, width, border.margin);  // -1 west, 1 east
  int down = end_within(y, height, border.margin);   // -1 north, 1 south
  if (across == 0 && down == 0) return ResizeEdge::None;
  // On the top or bottom band the corner reaches along it; on a side band, down it.
  if (down != 0) {
    across = end_within(x, width, border.corner);
  } else {
    down = end_within(y, height, border.corner);
  }
  static constexpr ResizeEdge kEdges[3][3] = {
      {ResizeEdge::NorthWest, ResizeEdge::North, ResizeEdge::NorthEast},
      {ResizeEdge::West, ResizeEdge::None, ResizeEdge::East},
      {ResizeEdge::SouthWest, ResizeEdge::South, ResizeEdge::SouthEast},
  };
  return kEdges[down + 1][across + 1];
}

const char* resize_cursor_name(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::NorthWest: return "nw-resize";
    case ResizeEdge::North: return "n-resize";
    case ResizeEdge::NorthEast: return "ne-resize";
    case ResizeEdge::West: return "w-resize";
    case ResizeEdge::East: return "e-resize";
    case ResizeEdge::SouthWest: return "sw-resize";
    case ResizeEdge::South: return "s-resize";
    case ResizeEdge::SouthEast: return "se-resize";
    case ResizeEdge::None: break;
  }
  return nullptr;
}

}  // namespace torvel
