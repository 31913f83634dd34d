// The lifecycle's kept threads and their end.
#include "app/lifecycle/lifecycle_threads.h"

#include <system_error>
#include <utility>

#include "app/lifecycle/reveal.h"

namespace torvel {

Status<std::string> start_lifecycle_thread(LifecycleThreads& threads, std::string_view tag, std::string_view what,
                                           std::function<void()> body) {
  auto kept = threads.kept.lock_ignoring_poison();
  if (kept->ended) return Err(std::string(kLifecycleEndedText));
  try {
    // Room first: once the thread exists, keeping its handle must not fail.
    kept->threads.reserve(kept->threads.size() + 1);
    kept->threads.push_back(
        spawn_named(std::string(what), [tag = std::string(tag), what = std::string(what), body = std::move(body)] {
          (void)run_catching_panic(tag, what, body);
        }));
  } catch (const std::system_error& e) {
    return Err(std::string(e.what()));
  }
  return Ok();
}

void end_lifecycle_threads(Shell& app) {
  if (auto reveal = app.managed<StartupRevealState>()) stop_startup_watchdog(*reveal);
  auto threads = app.managed<LifecycleThreads>();
  if (!threads) return;
  // A close handled while the others are joined may still begin a shutdown run, so the list is
  // taken until it is found empty, and closed under that same hold of the lock.
  for (;;) {
    std::vector<NamedThread> joining;
    {
      auto kept = threads->kept.lock_ignoring_poison();
      if (kept->threads.empty()) {
        kept->ended = true;
        return;
      }
      joining = std::exchange(kept->threads, {});
    }
    for (NamedThread& thread : joining) (void)thread.join();
  }
}

}  // namespace torvel
