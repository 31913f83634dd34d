// The thread lists of the on-demand background work (background_threads.h).
#include "app/background_threads.h"

#include <algorithm>
#include <thread>

namespace torvel {

void register_background_thread(Mutex<std::vector<NamedThread>>& list, NamedThread thread) {
  auto guard = list.lock();
  if (!guard) {
    // Detached by hand: a NamedThread joins in its destructor, and this one must run on.
    std::thread([t = std::move(thread)]() mutable { (void)t.join(); }).detach();
    return;
  }
  std::vector<NamedThread>& threads = **guard;
  std::erase_if(threads, [](const NamedThread& t) { return t.finished(); });
  threads.push_back(std::move(thread));
}

}  // namespace torvel
