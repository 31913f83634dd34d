// The fast index's state with the test as its helper, the far end of a socket pair: a warm-up
// records its volume's outcome only while the index is on in the generation that started it,
// switching off ends a warm-up waiting for its helper, and after the stop request nothing begins.
#include "app/fast_index/fast_index_state.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

#include "indexer/fast_index/ipc_frames.h"
#include "library/i18n/i18n.h"
#include "platform/process/child_process.h"

namespace torvel {
namespace {

const std::string kRoot = "/mnt/win/Photos";
const std::string kVolume = "/mnt/win";

// A session whose helper is the test: `helper_end` is the other end of its socket.
FastIndexSession session_on_pair(UniqueFd& helper_end, std::chrono::milliseconds response_limit) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  FastIndexSession session;
  session.socket = UniqueFd(pair[0]);
  session.alive = true;
  session.response_limit = response_limit;
  helper_end = UniqueFd(pair[1]);
  return session;
}

std::shared_ptr<SessionHolder> installed_holder(FastIndexState& state) { return **state.session.lock(); }

// Marks the volume's warm-up pending in the current generation and starts it, as a scan does.
void start_warmup(const std::shared_ptr<FastIndexState>& state) {
  const std::uint64_t generation = state->generation.load();
  (**state->warmups.lock())[kVolume] = {WarmupState::Pending, generation};
  WarmupJob job{kRoot, kVolume, state, installed_holder(*state), generation};
  NamedThread thread = spawn_named("fast-index warmup", [job] { fast_index_warmup_thread(job); });
  (**state->runtime->warmups.lock()).push_back(std::move(thread));
}

// Joins the warm-up threads the state holds.
void join_warmups(FastIndexState& state) {
  std::vector<NamedThread> threads = std::move(**state.runtime->warmups.lock());
  for (NamedThread& thread : threads) EXPECT_TRUE(thread.join());
}

TEST(FastIndexState, AWarmUpRecordsItsVolumeOnlyInTheGenerationThatStartedIt) {
  struct Case {
    const char* what;
    IpcResponse answer;
    bool switched_on_again;  // a new session installed while the helper is asked
    WarmupState expected;
    std::optional<std::string> message_holds;  // a text the status message holds; nullopt: none
  };
  const Case cases[] = {
      {"paths", ipc::Paths{{kRoot + "/a.jpg"}}, false, WarmupState::Succeeded, std::nullopt},
      {"an error", ipc::Error{"no journal here"}, false, WarmupState::Failed, "no journal here"},
      {"paths after a new generation", ipc::Paths{{kRoot + "/a.jpg"}}, true, WarmupState::Pending, "earlier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = std::make_shared<FastIndexState>();
    UniqueFd helper;
    ASSERT_TRUE(install_fast_index_session(*state, session_on_pair(helper, std::chrono::seconds(60))));
    ASSERT_TRUE(state->enabled.load());
    **state->status_message.lock() = "earlier";
    start_warmup(state);
    auto asked = read_ipc_request(helper.get());
    ASSERT_TRUE(asked) << asked.error();
    ASSERT_TRUE(std::holds_alternative<ipc::Enumerate>(*asked));
    EXPECT_EQ(std::get<ipc::Enumerate>(*asked).root, kRoot);
    std::uint64_t expected_generation = state->generation.load();
    if (c.switched_on_again) {
      ASSERT_TRUE(install_fast_index_session(*state, FastIndexSession{}));
      expected_generation = state->generation.load();
      (**state->warmups.lock())[kVolume] = {WarmupState::Pending, expected_generation};
    }
    ASSERT_TRUE(write_ipc_response(helper.get(), c.answer));
    join_warmups(*state);

    const auto warmups = **state->warmups.lock();
    ASSERT_EQ(warmups.count(kVolume), 1u);
    EXPECT_EQ(warmups.at(kVolume).state, c.expected);
    EXPECT_EQ(warmups.at(kVolume).generation, expected_generation);
    const std::optional<std::string> message = **state->status_message.lock();
    if (c.message_holds) {
      ASSERT_TRUE(message);
      EXPECT_NE(message->find(*c.message_holds), std::string::npos) << *message;
    } else {
      EXPECT_FALSE(message) << *message;
    }
  }
}

TEST(FastIndexState, SwitchingOffEndsAWarmUpWaitingForItsHelperAndRecordsNothing) {
  auto state = std::make_shared<FastIndexState>();
  UniqueFd helper;
  // A helper that never answers within the test's life: only the stop ends the wait.
  ASSERT_TRUE(install_fast_index_session(*state, session_on_pair(helper, std::chrono::hours(1))));
  const std::uint64_t generation = state->generation.load();
  start_warmup(state);
  ASSERT_TRUE(read_ipc_request(helper.get()));  // the warm-up now waits for its answer

  std::promise<Status<std::string>> stopped;
  std::future<Status<std::string>> outcome = stopped.get_future();
  std::thread stopper([&] { stopped.set_value(stop_fast_index_session(*state)); });
  // A minute bounds a stop that waits for the helper; it times nothing.
  const bool ended = outcome.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) ::shutdown(helper.get(), SHUT_RDWR);  // lets the wait end, so the test can
  stopper.join();
  ASSERT_TRUE(ended) << "the stop waited for the helper's answer";
  EXPECT_TRUE(outcome.get());
  EXPECT_FALSE(state->enabled.load());
  EXPECT_GT(state->generation.load(), generation);
  EXPECT_TRUE((**state->warmups.lock()).empty());
  EXPECT_FALSE(**state->status_message.lock());
  // The session was ended: its end of the socket is shut.
  char byte;
  EXPECT_EQ(::recv(helper.get(), &byte, 1, 0), 0);
}

TEST(FastIndexState, AfterTheStopRequestNoOperationBeginsAndNoSessionIsInstalled) {
  FastIndexState state;
  {
    auto operation = begin_fast_index_operation(state);
    ASSERT_TRUE(operation) << operation.error();
    EXPECT_EQ(**state.runtime->operations.lock(), 1u);
  }
  EXPECT_EQ(**state.runtime->operations.lock(), 0u);

  request_fast_index_stop(*state.runtime, state);
  EXPECT_FALSE(state.enabled.load());
  auto refused = begin_fast_index_operation(state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), translate_message(current_locale(), "app.shutdown_in_progress"));
  UniqueFd helper;
  auto installed = install_fast_index_session(state, session_on_pair(helper, std::chrono::seconds(60)));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "application is shutting down");
  EXPECT_FALSE(state.enabled.load());
  EXPECT_FALSE(installed_holder(state));
}

}  // namespace
}  // namespace torvel
