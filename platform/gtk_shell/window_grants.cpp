// The per-window grants of the desktop shell and the opener's allow-list.
#include "platform/gtk_shell/window_grants.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/page_policy/page_policy.h"

namespace torvel {

namespace {

// The declared size has to match the rows. A larger size would leave a trailing entry with an
// empty name that maps to Minimize, the enum's first value.
constexpr std::array<std::pair<std::string_view, ShellOp>, 10> kShellOps{{
    {"minimize", ShellOp::Minimize},
    {"toggle_maximize", ShellOp::ToggleMaximize},
    {"internal_toggle_maximize", ShellOp::InternalToggleMaximize},
    {"is_maximized", ShellOp::IsMaximized},
    {"close", ShellOp::Close},
    {"start_dragging", ShellOp::StartDragging},
    {"pick_folder", ShellOp::PickFolder},
    {"open_url", ShellOp::OpenUrl},
    {"print_paper", ShellOp::PrintPaper},
    {"set_languages", ShellOp::SetLanguages},
}};

constexpr std::string_view kMainWindow = "main";

}  // namespace

tl::expected<ShellOp, std::string> granted_shell_op(std::string_view window, std::string_view name) {
  // Any other window skips the table, so even a known name ends in the refusal below.
  if (window == kMainWindow) {
    for (const auto& [op_name, op] : kShellOps) {
      if (op_name == name) return op;
    }
  }
  return tl::make_unexpected("shell operation " + std::string(name) + " is not allowed in window " +
                             std::string(window));
}

bool scheme_granted(std::string_view window, std::string_view scheme) {
  // "main" is granted whatever scheme name is asked about, since the name is not checked against a
  // list here.
  return scheme == kAppScheme || window == kMainWindow;
}

std::string window_page_policy(std::string_view window, const std::vector<std::string>& schemes,
                               std::string_view media_origin) {
  PagePolicySources extra;
  for (const std::string& scheme : schemes) {
    // The app origin is the page's own ('self').
    if (scheme == kAppScheme || !scheme_granted(window, scheme)) continue;
    // For "main" with schemes app, media, thumb and print, images gain "media:", "thumb:" and
    // "print:", media gains "media:" and connect gains "print:".
    extra.images.push_back(scheme + ":");
    if (scheme == kMediaScheme) extra.media.push_back(scheme + ":");
    if (scheme == kPrintScheme) extra.connect.push_back(scheme + ":");
  }
  // This asks for the window's grant, not whether the media scheme appears in `schemes`.
  if (!media_origin.empty() && scheme_granted(window, kMediaScheme)) {
    extra.images.emplace_back(media_origin);
    extra.media.emplace_back(media_origin);
  }
  return page_content_policy(extra);
}

// The compared text is 16 characters long. Its final slash matters, because without it a longer
// host name starting with "localhost" would match too. A shorter `uri` simply compares unequal.
bool app_page_uri(std::string_view uri) { return uri.substr(0, 16) == "app://localhost/"; }

}  // namespace torvel
