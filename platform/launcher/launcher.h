// The desktop launcher: a file opened in the application the desktop associates with its type, a
// folder in the file manager, a web or mail address in the desktop's handler of its scheme. The
// application is found by GIO's lookup (the desktop entries and mimeapps.list of the XDG data and
// config folders, read once per process), never by a list of our own.
//
// The program is started as no child of ours (GLib forks twice), with standard input, output and
// error on /dev/null, so it outlives us, leaves no zombie and keeps none of our pipes open. Nothing
// waits for it: success means it was started (or, for a D-Bus activated application, asked to
// start).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "library/core/result.h"

namespace torvel {

// Fails when the path does not exist, when no application opens its type, or when the launch
// fails; the text is GIO's. Blocking; any thread.
Status<std::string> open_path_with_shell(const std::filesystem::path& path);

// The handler of the address's scheme; fails when there is none or its launch fails.
Status<std::string> open_uri_with_shell(std::string_view uri);

}  // namespace torvel
