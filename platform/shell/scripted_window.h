// The windows of the shells that draw none (the headless shell and the loopback HTTP shell): each
// window is a record of what the window operations did to it, kept by label, so that tests and
// the page's window controls see the state a desktop window would be in.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/shell/shell.h"

namespace torvel {

struct ScriptedWindow {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool closed = false;
};

using ScriptedWindows = std::map<std::string, ScriptedWindow, std::less<>>;

// Applies `op` to `window`, one of `windows` (focusing one window takes the focus from the
// others). A closed window keeps only its closed flag. The caller has checked that the window
// exists and is open, and holds the lock that guards `windows`.
void apply_window_op(ScriptedWindows& windows, ScriptedWindow& window, WindowOp op);

}  // namespace torvel
