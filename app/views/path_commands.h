// The commands that turn a library id into a place in the file system: the path of a media file
// (`managed_media_path`), opening it with its default application (`open_media`), showing a
// managed folder in the file manager (`open_folder_in_explorer`), and the photos under a list of
// folders (`photo_ids_under_roots`). Files and folders are opened through the desktop's launcher
// (platform/launcher/launcher.h) unless the state names another.
//
// A media path is handed out only when, after every link is resolved, it names the registered
// regular file directly inside its managed folder: a media row can never make the program open or
// reveal a directory, a link, or a file elsewhere on the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_dispatch.h"

namespace torvel {

// The canonical path of media `id` (see the file comment), or the process-locale text of
// `message_key` for every failure, whatever its cause. Runs on the blocking pool.
Result<std::filesystem::path> resolve_managed_media_path(const std::filesystem::path& library_db, std::int64_t id,
                                                         std::string_view message_key);

Result<CommandAnswer> managed_media_path_command(CommandCall& call);
Result<CommandAnswer> open_media_command(CommandCall& call);
Result<CommandAnswer> open_folder_in_explorer_command(CommandCall& call);
// Main thread. `paths`: normalised one by one (the first failure is the answer); the ids of
// library/catalog/photos_under_roots.h as a JSON array.
Result<CommandAnswer> photo_ids_under_roots_command(CommandCall& call);

std::vector<CommandSpec> path_command_rows();

}  // namespace torvel
