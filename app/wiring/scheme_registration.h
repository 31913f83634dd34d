// The URL schemes of the application on its shell. Each callback runs on the shell's main thread
// and only reads the request: it makes the request's record and starts one task on the runtime's
// blocking pool, which works the answer out and gives it to the responder exactly once. Requests
// therefore run side by side and may be answered in any order; the callback keeps nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "app/wiring/run_app.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"
#include "platform/tasks/task_runtime.h"

namespace torvel {

// Runs `work` (a copyable callable giving a SchemeResponse) on `shell`'s blocking pool and answers
// `responder` with its result. When the pool has shut down the responder is dropped unanswered,
// which answers 500.
template <class Work>
void answer_on_blocking_pool(Shell& shell, SchemeResponder responder, Work work) {
  // The pool's jobs are copyable, so the one job holds the move-only responder through a share.
  auto shared = std::make_shared<SchemeResponder>(std::move(responder));
  shell.runtime().spawn_blocking(
      [shared = std::move(shared), work = std::move(work)]() mutable { shared->respond(work()); });
}

// The callbacks of the three schemes, each keeping what it is given. `shell` gives the blocking
// pool (and, to thumb, the published AppState) and must outlive the callback.
SchemeHandler media_scheme_handler(Shell& shell, const LibraryPaths& paths);
SchemeHandler thumb_scheme_handler(Shell& shell, const LibraryPaths& paths, std::shared_ptr<ThumbReaderPool> pool);
SchemeHandler face_scheme_handler(Shell& shell, const LibraryPaths& paths);

// Registers, in this order, `media`, `print` (given `library_dir`), `thumb` and `face`.
// The callbacks keep a copy of `paths`; thumb also keeps `pool` and takes the AppState that
// set-up publishes on `shell` for each request. `shell` must outlive the registrations.
void register_app_schemes(Shell& shell, const std::filesystem::path& library_dir, const LibraryPaths& paths,
                          std::shared_ptr<ThumbReaderPool> pool);

}  // namespace torvel
