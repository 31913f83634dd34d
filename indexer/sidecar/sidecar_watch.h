// What the changed-path batcher asks of each path the folder watcher reports: whether it is the
// trace of the program's own sidecar write (then it is dropped), and otherwise which folder has to
// be rescanned for it. Both run on the batcher's thread and never fail.
#pragma once

#include <optional>
#include <string>

#include "indexer/sidecar/sidecar_store.h"

namespace torvel {

// True when the path names a sidecar whose write this process registered at most 5 s ago and whose
// size and last-write time are still the registered ones, or whose deletion this process
// registered at most 5 s ago and which is still absent.
bool is_own_sidecar_write(const std::string& path);
bool is_own_sidecar_write(SidecarWriteRegistry& registry, const std::string& path);

// The folder to rescan for a changed path: the path itself when it is an existing folder (links
// followed); for a media file by its extension, for a sidecar, or for a vanished path without an
// extension, the nearest existing folder above it; none for anything else and when no folder above
// exists.
std::optional<std::string> watch_path_folder(const std::string& path);

}  // namespace torvel
