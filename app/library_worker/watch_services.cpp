// The library worker's watch services.
#include "app/library_worker/watch_services.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/library_worker/root_scans.h"

namespace torvel {

// Connects the watch chain to the worker through two closures: a failure becomes a shell event,
// and a batch of folder strings becomes paths sent as one request. Neither closure returns an
// error to its caller.
WatchServices make_watch_services(Shell* app, Sender<LibraryWorkerRequest> to_worker) {
  WatchServices services;
  services.on_failure = [app](WatchFailure failure) {
    emit_scan_failure(app, failure.root, "watch", failure.message);
  };
  services.rescan = [to_worker = changed_paths_sink(std::move(to_worker))](std::vector<std::string> folders) {
    (void)to_worker(std::vector<std::filesystem::path>(folders.begin(), folders.end()));
  };
  return services;
}

}  // namespace torvel
