// The headless shell, the reply handle, the thread pool and the task runtime.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shell/headless_shell.h"
#include "platform/tasks/task_runtime.h"
#include "platform/tasks/thread_pool.h"

namespace torvel {
namespace {

TEST(ReplyHandle, AnswersOnceAndADroppedHandleStillAnswers) {
  std::vector<CommandAnswer> got;
  {
    ReplyHandle reply([&](CommandAnswer a) { got.push_back(std::move(a)); });
    reply.ok_json("1");
    reply.fail("second");
    EXPECT_FALSE(reply.pending());
  }
  {
    ReplyHandle dropped([&](CommandAnswer a) { got.push_back(std::move(a)); });
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, CommandAnswer::Kind::Json);
  EXPECT_EQ(got[0].text, "1");
  EXPECT_EQ(got[1].kind, CommandAnswer::Kind::Failure);
  EXPECT_EQ(got[1].text, kNoAnswerText);
}

TEST(HeadlessShell, UnhandledNamesFailAsNotFoundAndHandlersRunOnTheMainLoop) {
  HeadlessShell shell;
  CommandAnswer none = shell.invoke_and_wait("grid");
  EXPECT_EQ(none.kind, CommandAnswer::Kind::Failure);
  EXPECT_EQ(none.text, "Command grid not found");

  std::atomic<bool> saw_main{false};
  shell.set_command_handler([&](CommandRequest& request) {
    if (request.name != "known") return false;
    saw_main = shell.on_main_thread();
    request.reply.ok_json("\"" + request.window + "\"");
    return true;
  });
  CommandAnswer known = shell.invoke_and_wait("known", nlohmann::json::object(), "splash");
  EXPECT_EQ(known.text, "\"splash\"");
  EXPECT_TRUE(saw_main);
  EXPECT_FALSE(shell.on_main_thread());
  EXPECT_EQ(shell.invoke_and_wait("Known").text, "Command Known not found");
}

TEST(HeadlessShell, PostedClosuresRunInOrder) {
  HeadlessShell shell;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) shell.post_to_main([&order, i] { order.push_back(i); });
  shell.drain_main();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(HeadlessShell, EmitRecordsFeedsTheSinkAndRefusesBadNames) {
  std::vector<std::string> sunk;
  HeadlessShell shell(
      [&](const std::string& name, const std::string& payload) { sunk.push_back(name + " " + payload); });
  ASSERT_TRUE(shell.emit("people-changed", "true"));
  ASSERT_TRUE(shell.emit("scan-progress", "{\"done\":1}"));
  EXPECT_FALSE(shell.emit("", "true"));
  EXPECT_FALSE(shell.emit("bad name", "true"));
  EXPECT_EQ(shell.events(),
            (std::vector<RecordedEvent>{{"people-changed", "true"}, {"scan-progress", "{\"done\":1}"}}));
  EXPECT_EQ(sunk, (std::vector<std::string>{"people-changed true", "scan-progress {\"done\":1}"}));
}

TEST(HeadlessShell, SchemesAnswerLaterAndUnknownSchemesAre404) {
  HeadlessShell shell;
  shell.register_scheme("thumb", [&](SchemeRequest request, SchemeResponder responder) {
    // Answered from another thread, after the handler returned.
    shell.runtime().spawn([path = request.path, r = std::make_shared<SchemeResponder>(std::move(responder))] {
      r->respond(SchemeResponse{200, {{"Content-Type", "image/jpeg"}}, Bytes(path.begin(), path.end())});
    });
  });
  auto serve = [&](const std::string& scheme, const std::string& path) {
    std::promise<SchemeResponse> done;
    auto f = done.get_future();
    shell.request_scheme(scheme, SchemeRequest{"GET", path, "", {}},
                         [&](SchemeResponse r) { done.set_value(std::move(r)); });
    return f.get();
  };
  SchemeResponse ok = serve("thumb", "/12%20");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), "/12%20");
  EXPECT_EQ(serve("media", "/1").status, 404);
}

// A body of `size` bytes (byte i is i mod 251) that records the capacity of every read and may
// stop early.
class CountingBody final : public BodySource {
 public:
  CountingBody(std::uint64_t size, std::uint64_t stop_at, std::vector<std::size_t>* asked)
      : size_(size), stop_at_(stop_at), asked_(asked) {}
  std::uint64_t size() const override { return size_; }
  tl::expected<std::size_t, std::string> read(std::uint8_t* dest, std::size_t capacity) override {
    asked_->push_back(capacity);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, stop_at_ - next_));
    for (std::size_t i = 0; i < n; ++i) dest[i] = static_cast<std::uint8_t>((next_ + i) % 251);
    next_ += n;
    return n;
  }

 private:
  std::uint64_t size_, stop_at_, next_ = 0;
  std::vector<std::size_t>* asked_;
};

TEST(HeadlessShell, StreamedBodiesArePulledInBoundedPiecesAndMustBeComplete) {
  const std::uint64_t size = 2 * kBodyChunkBytes + 5;
  std::vector<std::size_t> asked;
  SchemeResponse whole(206, {}, {}, std::make_shared<CountingBody>(size, size, &asked));
  auto body = read_whole_body(whole);
  ASSERT_TRUE(body) << body.error();
  ASSERT_EQ(body->size(), size);
  for (std::size_t i = 0; i < body->size(); i += 4099) EXPECT_EQ((*body)[i], i % 251);
  EXPECT_EQ(asked, (std::vector<std::size_t>{kBodyChunkBytes, kBodyChunkBytes, 5}));

  SchemeResponse cut(200, {}, {}, std::make_shared<CountingBody>(size, 10, &asked));
  EXPECT_FALSE(read_whole_body(cut));
  SchemeResponse plain(200, {}, Bytes{1, 2, 3});
  EXPECT_EQ(read_whole_body(plain), (Bytes{1, 2, 3}));
}

TEST(HeadlessShell, WindowOperationsActOnKnownLabelsOnly) {
  HeadlessShell shell;
  EXPECT_FALSE(shell.window_state("main")->visible);
  EXPECT_TRUE(shell.window_state("splash")->visible);
  ASSERT_TRUE(shell.window("main", WindowOp::Show));
  ASSERT_TRUE(shell.window("main", WindowOp::Focus));
  ASSERT_TRUE(shell.window("splash", WindowOp::Close));
  EXPECT_TRUE(shell.window_state("main")->visible);
  EXPECT_TRUE(shell.window_state("main")->focused);
  EXPECT_TRUE(shell.window_state("splash")->closed);
  EXPECT_FALSE(shell.window("splash", WindowOp::Show));
  EXPECT_FALSE(shell.window("other", WindowOp::Show));
}

// The headless shell refuses what the desktop shells refuse, so commands tested on it meet the
// same allow-list.
TEST(HeadlessShell, OpensOnlyAllowedUrls) {
  HeadlessShell shell;
  EXPECT_TRUE(shell.open_url("https://example.com/a"));
  for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.com"}) {
    auto refused = shell.open_url(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error(), std::string("refused URL: ") + url);
  }
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://example.com/a"});
}

// The pool's threads are the core's named threads: the OS name is the pool's (cut to 15 bytes),
// and a job that throws is reported under that name while its thread goes on to the next job.
TEST(ThreadPool, ThreadsCarryThePoolNameAndOutliveAThrowingJob) {
  ThreadPool pool("torvel-blocking-pool", 1);
  std::promise<std::string> name;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("disk gone"); }));
  ASSERT_TRUE(pool.post([&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  }));
  EXPECT_EQ(name.get_future().get(), "torvel-blocking");
  pool.shutdown();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[torvel-blocking-pool] job panicked: disk gone\n");
  EXPECT_FALSE(pool.post([] {}));
}

// A post must wake a sleeping thread whenever the watching threads cannot take every queued job:
// each round's jobs wait for one another, so they finish only if all of them run at once. Over the
// rounds the posts find the threads still watching the queue, gone to sleep, or between the two; a
// missed wake-up hangs the test.
TEST(ThreadPool, JobsPostedTogetherRunSideBySide) {
  constexpr int kThreads = 4;
  ThreadPool pool("side-by-side", kThreads);
  for (int round = 0; round < 200; ++round) {
    std::latch all_started(kThreads);
    std::latch all_done(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(pool.post([&] {
        all_started.arrive_and_wait();
        all_done.count_down();
      }));
    }
    all_done.wait();
  }
}

// Jobs posted at once from several threads, this pool's own included, each run exactly once.
TEST(ThreadPool, JobsFromManyPostersRunExactlyOnce) {
  constexpr int kPosters = 6, kPerPoster = 2000;
  ThreadPool pool("many-posters", 3);
  std::vector<std::atomic<int>> runs(kPosters * kPerPoster * 2);
  std::latch done(kPosters * kPerPoster * 2);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        const int id = (p * kPerPoster + i) * 2;
        // Each job posts a follow-up from the pool's own thread.
        ASSERT_TRUE(pool.post([&, id] {
          runs[id].fetch_add(1);
          done.count_down();
          EXPECT_TRUE(pool.post([&, id] {
            runs[id + 1].fetch_add(1);
            done.count_down();
          }));
        }));
      }
    });
  }
  for (std::thread& t : posters) t.join();
  done.wait();
  pool.shutdown();
  EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n.load() == 1; }));
}

TEST(TaskRuntime, BlockingWorkGivesItsValueOrTheRuntimeText) {
  TaskRuntime runtime(2, 2);
  std::promise<std::vector<std::string>> done;
  auto f = done.get_future();
  runtime.spawn([&] {
    std::vector<std::string> out;
    auto value = runtime.run_blocking([] { return 41 + 1; });
    out.push_back(value ? std::to_string(*value) : value.error());
    auto thrown = runtime.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    out.push_back(thrown ? "value" : thrown.error());
    auto unnamed = runtime.run_blocking([] { throw 7; });
    out.push_back(unnamed ? "value" : unnamed.error());
    done.set_value(out);
  });
  EXPECT_EQ(f.get(),
            (std::vector<std::string>{"42", "blocking task panicked: disk gone", "blocking task panicked"}));
}

TEST(TaskRuntime, WorkDroppedByShutdownIsCancelled) {
  TaskRuntime runtime(1, 1);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Occupies the only blocking thread until released.
  std::thread first([&] {
    auto r = runtime.run_blocking([&] {
      started.set_value();
      released.wait();
    });
    EXPECT_TRUE(r.has_value());
  });
  started.get_future().wait();
  // Whether this item is queued before the shutdown drops the queue or posted after it, it
  // never runs: the only blocking thread stays busy until the answer is in.
  std::promise<std::string> second;
  std::thread waiter([&] {
    auto r = runtime.run_blocking([] { return 1; });
    second.set_value(r ? "value" : r.error());
  });
  std::thread stopper([&] { runtime.shutdown(); });
  EXPECT_EQ(second.get_future().get(), kBlockingCancelledText);
  release.set_value();
  first.join();
  waiter.join();
  stopper.join();
  EXPECT_FALSE(runtime.spawn([] {}));
}

}  // namespace
}  // namespace torvel
