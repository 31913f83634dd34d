// The desktop's trash: moving one file into the freedesktop.org trash of its volume through GIO
// (g_file_trash), from where the user can restore it. GIO only ever renames into a trash folder
// on the file's own volume (the home trash, or the volume's top-level .Trash-UID); where the
// volume has none it fails and the file stays, so a file is never deleted for good here.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "library/core/result.h"

namespace torvel {

// What moves a file to the trash: the real one below, or a fake in tests. Success, or the
// failure's text with the file left where it was.
using TrashMover = std::function<Status<std::string>(const std::filesystem::path& path)>;

// g_file_trash of `path`, without following a final link. Errors: GIO's message (no trash on the
// volume, permission denied, no such file, ...). Blocking; any thread. The trash folder of the
// home volume is $XDG_DATA_HOME/Trash (else ~/.local/share/Trash), read once per process.
Status<std::string> move_to_trash(const std::filesystem::path& path);

}  // namespace torvel
