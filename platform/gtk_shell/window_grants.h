// What each window of the desktop shell may ask of the shell itself. The program's commands are
// open to every window (the commands check their caller where they must); the shell's own
// operations and the program's URL schemes are granted per window: "main" gets the operations its
// page uses, "splash", a static page, gets none. Anything not granted is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace torvel {

// The shell operations a page can name in a bridge message (bridge_message.h), by their names
// there: "minimize", "toggle_maximize", "internal_toggle_maximize", "is_maximized", "close",
// "start_dragging", "pick_folder", "open_url", "print_paper", "set_languages" (print_request.h).
enum class ShellOp {
  Minimize,
  ToggleMaximize,
  InternalToggleMaximize,
  IsMaximized,
  Close,
  StartDragging,
  PickFolder,
  OpenUrl,
  PrintPaper,
  SetLanguages
};

// The operation `name` when `window` holds its grant; otherwise the refusal text the page's
// promise is rejected with (the same for an unknown name as for an ungranted one).
tl::expected<ShellOp, std::string> granted_shell_op(std::string_view window, std::string_view name);

// The scheme of the page's own files, served to every window.
inline constexpr std::string_view kAppScheme = "app";

// The scheme of full-size photos and videos, which the media element also loads from a loopback
// address.
inline constexpr std::string_view kMediaScheme = "media";

// The scheme of print renditions, which the page also fetches as bytes (the slideshow reads the
// next photo ahead so).
inline constexpr std::string_view kPrintScheme = "print";

// Whether `window` may load from `scheme`: the app origin always, the program's schemes (media,
// thumb, face, print) only in "main".
bool scheme_granted(std::string_view window, std::string_view scheme);

// The content security policy of `window`'s pages: the pages' own (platform/page_policy/page_policy.h),
// widened by the schemes of `schemes` that the window is granted, for images, and by the media
// loopback origin ("http://127.0.0.1:PORT"; empty when there is none) when it is granted the
// media scheme, for images and media elements. The media element may load the media scheme
// itself too, for a run without the loopback address, and the page's scripts may fetch the print
// scheme.
std::string window_page_policy(std::string_view window, const std::vector<std::string>& schemes,
                               std::string_view media_origin);

// Whether a window may show `uri`: a page of the app origin (app://localhost/...). Every other
// navigation (a dropped file, a link, a redirect, a frame) is refused, so no other page ever
// reaches the bridge.
bool app_page_uri(std::string_view uri);

}  // namespace torvel
