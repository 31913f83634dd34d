// The desktop shell's road onto its main loop: closures posted from any thread run on the thread
// that runs the GLib main context, one after another in the order they were posted. GLib's own
// idle sources make no promise of order between sources, so the closures wait in one queue that
// a single idle source drains.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include <glib.h>

namespace torvel {

class MainQueue {
 public:
  // `context` must outlive the queue; nullptr is the default main context.
  explicit MainQueue(GMainContext* context = nullptr);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Queues `fn` to run on the context's thread after what is queued already. False once closed:
  // `fn` is then destroyed unrun on the calling thread. A closure that throws is written to
  // standard error and the queue goes on.
  bool post(std::function<void()> fn);

  // While held, posts are queued but nothing runs them; release() lets the queue drain again,
  // from what was posted first. Both are called on the context's thread. The shell holds its
  // queue while its loop runs ahead of its set-up step, so that no posted job (a command among
  // them) runs before the state it needs exists.
  void hold();
  void release();

  // Refuses later posts and destroys the closures still queued, unrun, on the calling thread, so
  // what they hold (a reply, a waiting promise) is released. Called once the loop no longer runs.
  void close();

 private:
  static gboolean drain(gpointer self);

  GMainContext* context_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  void attach_drain_locked();

  GSource* pending_ = nullptr;  // the idle source that will drain the queue, if one is attached
  bool held_ = false;
  bool closed_ = false;
};

}  // namespace torvel
