#include "platform/gtk_shell/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/shell/shell.h"

namespace torvel {
namespace {

// A main context of its own, iterated on a thread of its own until stopped.
class LoopThread {
 public:
  LoopThread() : context_(g_main_context_new()), queue_(context_) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      while (!stop_) g_main_context_iteration(context_, TRUE);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~LoopThread() {
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    queue_.close();
    g_main_context_unref(context_);
  }
  // Blocks until what was posted before has run.
  void drain() {
    std::promise<void> done;
    ASSERT_TRUE(queue_.post([&done] { done.set_value(); }));
    done.get_future().wait();
  }
  MainQueue& queue() { return queue_; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  GMainContext* context_;
  MainQueue queue_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(MainQueue, RunsEveryPostOnTheLoopThreadInTheOrderPosted) {
  LoopThread loop;
  std::vector<std::pair<int, int>> seen;  // written on the loop thread only
  std::atomic<bool> off_thread{false};
  std::vector<std::thread> posters;
  for (int poster = 0; poster < 4; ++poster) {
    posters.emplace_back([&, poster] {
      for (int i = 0; i < 500; ++i) {
        loop.queue().post([&, poster, i, id = loop.id()] {
          if (std::this_thread::get_id() != id) off_thread = true;
          seen.emplace_back(poster, i);
          // Posted from inside a job: it runs as well, on a later turn of the loop.
          if (i == 0) loop.queue().post([&seen, poster] { seen.emplace_back(poster, -1); });
        });
      }
    });
  }
  for (auto& t : posters) t.join();
  // A nested post can come after the first drain's marker; it is queued before the second's.
  loop.drain();
  loop.drain();
  EXPECT_FALSE(off_thread);
  ASSERT_EQ(seen.size(), 4u * 501u);
  for (int poster = 0; poster < 4; ++poster) {
    int last = -1;
    bool nested = false;
    for (const auto& [who, i] : seen) {
      if (who != poster) continue;
      if (i == -1) {
        nested = true;
        continue;
      }
      EXPECT_EQ(i, last + 1) << "poster " << poster;
      last = i;
    }
    EXPECT_TRUE(nested);
  }
}

TEST(MainQueue, AThrowingJobDoesNotStopTheQueue) {
  LoopThread loop;
  bool ran = false;
  loop.queue().post([] { throw std::runtime_error("job failed"); });
  loop.queue().post([&ran] { ran = true; });
  loop.drain();
  EXPECT_TRUE(ran);
}

// Iterates `context` on this thread until nothing more is ready.
void run_ready(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

TEST(MainQueue, WhileHeldNothingRunsAndOnReleaseEverythingRunsInTheOrderPosted) {
  GMainContext* context = g_main_context_new();
  MainQueue queue(context);
  std::vector<int> seen;
  ASSERT_TRUE(queue.post([&seen] { seen.push_back(1); }));  // queued before the hold
  queue.hold();
  ASSERT_TRUE(queue.post([&seen] { seen.push_back(2); }));
  std::thread([&queue, &seen] { queue.post([&seen] { seen.push_back(3); }); }).join();
  run_ready(context);
  EXPECT_TRUE(seen.empty());
  queue.release();
  run_ready(context);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  ASSERT_TRUE(queue.post([&seen] { seen.push_back(4); }));
  run_ready(context);
  EXPECT_EQ(seen.back(), 4);
  queue.close();
  g_main_context_unref(context);
}

TEST(MainQueue, AfterCloseQueuedAndLaterJobsAreDroppedAndTheirRepliesAnswered) {
  GMainContext* context = g_main_context_new();  // never iterated: the jobs stay queued
  MainQueue queue(context);
  std::vector<CommandAnswer> answers;
  auto reply_job = [&answers] {
    auto reply = std::make_shared<ReplyHandle>([&answers](CommandAnswer a) { answers.push_back(std::move(a)); });
    return [reply] { reply->ok_json("1"); };
  };
  ASSERT_TRUE(queue.post(reply_job()));
  queue.close();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, CommandAnswer::Kind::Failure);
  EXPECT_EQ(answers[0].text, kNoAnswerText);
  EXPECT_FALSE(queue.post(reply_job()));
  EXPECT_EQ(answers.size(), 2u);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace torvel
