// The ordered queue of closures for the shell's main loop.
#include "platform/gtk_shell/main_queue.h"

#include <utility>

#include "library/core/thread.h"

namespace torvel {

MainQueue::MainQueue(GMainContext* context) : context_(context) {}

MainQueue::~MainQueue() { close(); }

bool MainQueue::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) {
      queue_.push_back(std::move(fn));
      if (!held_) attach_drain_locked();
      return true;
    }
  }
  // Destroyed outside the lock: what it holds may post again (a reply answering that it was
  // dropped) and must find the queue closed, not locked.
  fn = nullptr;
  return false;
}

void MainQueue::hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
  if (pending_ != nullptr) {
    g_source_destroy(pending_);
    g_source_unref(pending_);
    pending_ = nullptr;
  }
}

void MainQueue::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = false;
  if (!closed_ && !queue_.empty()) attach_drain_locked();
}

void MainQueue::attach_drain_locked() {
  if (pending_ != nullptr) return;
  pending_ = g_idle_source_new();
  g_source_set_priority(pending_, G_PRIORITY_DEFAULT);
  g_source_set_callback(pending_, &MainQueue::drain, this, nullptr);
  g_source_attach(pending_, context_);
}

gboolean MainQueue::drain(gpointer self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(queue->mutex_);
    batch.swap(queue->queue_);
    g_source_unref(queue->pending_);
    queue->pending_ = nullptr;
  }
  // Closures posted while this batch runs go to a new source, after it.
  for (auto& fn : batch) (void)run_catching_panic("shell", "main-loop job", fn);
  return G_SOURCE_REMOVE;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    if (pending_ != nullptr) {
      g_source_destroy(pending_);
      g_source_unref(pending_);
      pending_ = nullptr;
    }
  }
  dropped.clear();
}

}  // namespace torvel
