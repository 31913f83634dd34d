// The resize border of a frameless window: the desktop draws no frame round the main window, so
// the shell hit-tests the pointer against a thin band along the window's own edges, shows the
// resize cursor over it and hands a press there to the desktop's resize. A longer stretch of each
// edge next to a corner takes that corner, so a corner is not a few pixels to aim at.
#pragma once

namespace torvel {

enum class ResizeEdge { None, NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

struct ResizeBorder {
  double margin = 4;   // how far in from an edge a press resizes from it, in window pixels
  double corner = 16;  // how far along an edge from a corner a press takes the corner
};

// The edge or corner that a press at (x, y), in pixels from the window's top left corner, resizes
// a window of `width` × `height` from; None inside the border, outside the window, and for a
// window whose size is not the user's to change (`fixed`: maximized, full screen or of a fixed
// size). In a window too small for two bands, the nearer edge takes the point.
ResizeEdge resize_edge_at(double x, double y, double width, double height, bool fixed, ResizeBorder border = {});

// The cursor shown over `edge` by its CSS name ("nw-resize", "e-resize" ...); null for None.
const char* resize_cursor_name(ResizeEdge edge);

}  // namespace torvel
