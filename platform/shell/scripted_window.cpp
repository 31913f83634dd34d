// The window operations on the windows of the shells that draw none.
#include "platform/shell/scripted_window.h"

namespace torvel {

// Turns a window operation into flag changes on the window's record. Hiding drops the focus, and
// maximizing ends the minimized state, while showing leaves that state as it was. Starting a drag
// changes nothing.
void apply_window_op(ScriptedWindows& windows, ScriptedWindow& window, WindowOp op) {
  switch (op) {
    case WindowOp::Show: window.visible = true; break;
    case WindowOp::Hide:
      window.visible = false;
      window.focused = false;
      break;
    case WindowOp::Focus:
      for (auto& [label, other] : windows) other.focused = false;
      window.focused = true;
      break;
    // Assigning a fresh record also clears visible, focused, minimized and maximized.
    case WindowOp::Close: window = ScriptedWindow{.closed = true}; break;
    case WindowOp::Minimize: window.minimized = true; break;
    case WindowOp::Maximize:
      window.maximized = true;
      window.minimized = false;
      break;
    case WindowOp::Unmaximize: window.maximized = false; break;
    case WindowOp::StartDrag: break;
  }
}

}  // namespace torvel
