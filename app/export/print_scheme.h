// The `print` URL scheme: the address and the two print options are read in the callback, on the
// shell's main thread; the rendition itself (indexer/export/print_rendition.h) runs as a blocking
// task, so renditions are answered in any order and never hold up the main thread.
#pragma once

#include <filesystem>

#include "app/app_state.h"
#include "indexer/export/print_rendition.h"
#include "platform/shell/shell.h"

namespace torvel {

// The request that the callback hands over: the id from the path, the query's keys, and the
// options high_quality_preview and lanczos8 of `state` (both off when the options lock is
// poisoned or there is no state yet), `l8` overriding lanczos8. Takes the options lock only while
// it copies the two flags.
PrintRequest print_request_for(const SchemeRequest& request, const std::filesystem::path& library_dir,
                               AppState* state);

// Registers "print" on `app`. The callback looks up the AppState that `app` manages at the time of
// each request.
void register_print_scheme(Shell& app, std::filesystem::path library_dir);

}  // namespace torvel
