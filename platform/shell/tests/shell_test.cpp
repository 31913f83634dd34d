// The headless shell and the reply handle.
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

TEST(ReplyHandle, AnswersOnceAndADroppedHandleStillAnswers) {
  // Declared outside both blocks because each handle's destructor may still call its callback at
  // the closing brace, which writes here.
  std::vector<CommandAnswer> got;
  {
    ReplyHandle reply([&](CommandAnswer a) { got.push_back(std::move(a)); });
    reply.ok_json("1");
    // The first answer used up the handle, so this one is dropped without an error and "second"
    // must not show up in the list.
    reply.fail("second");
    EXPECT_FALSE(reply.pending());
  }
  {
    // Nothing answers this handle; leaving the block destroys it, and that alone must deliver the
    // failure. Two entries in total therefore mean one from each block.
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
  // No handler is set yet, so this covers the empty handler as well as the not-found text.
  CommandAnswer none = shell.invoke_and_wait("grid");
  EXPECT_EQ(none.kind, CommandAnswer::Kind::Failure);
  EXPECT_EQ(none.text, "Command grid not found");

  // Atomic because the handler writes it on the shell's main thread while the test reads it from
  // its own; the last on_main_thread() check shows that the two differ.
  std::atomic<bool> saw_main{false};
  shell.set_command_handler([&](CommandRequest& request) {
    // Returning false before touching the reply leaves the request whole for the shell to fail.
    // "Known" takes this path too, since names are compared with their letter case.
    if (request.name != "known") return false;
    saw_main = shell.on_main_thread();
    // The reply takes JSON text, so the label gets its own quotes and splash comes back as
    // "splash" with them included.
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
  // An empty name and one with a space both break valid_event_name. The exact comparisons that
  // follow also show that a refused event reaches neither the record nor the sink.
  EXPECT_FALSE(shell.emit("", "true"));
  EXPECT_FALSE(shell.emit("bad name", "true"));
  EXPECT_EQ(shell.events(),
            (std::vector<RecordedEvent>{{"people-changed", "true"}, {"scan-progress", "{\"done\":1}"}}));
  EXPECT_EQ(sunk, (std::vector<std::string>{"people-changed true", "scan-progress {\"done\":1}"}));
}

TEST(HeadlessShell, SchemesAnswerLaterAndUnknownSchemesAre404) {
  HeadlessShell shell;
  // The responder is move-only, so the spawned closure holds it through a shared_ptr and stays
  // copyable, as std::function demands. The path is copied because the request ends with the
  // handler.
  shell.register_scheme("thumb", [&](SchemeRequest request, SchemeResponder responder) {
    // Answered from another thread, after the handler returned.
    shell.runtime().spawn([path = request.path, r = std::make_shared<SchemeResponder>(std::move(responder))] {
      r->respond(SchemeResponse{200, {{"Content-Type", "image/jpeg"}}, Bytes(path.begin(), path.end())});
    });
  });
  // Turns the callback into a blocking call: get() waits until the promise is set, on whichever
  // thread answers. A second answer would make set_value throw.
  auto serve = [&](const std::string& scheme, const std::string& path) {
    std::promise<SchemeResponse> done;
    auto f = done.get_future();
    shell.request_scheme(scheme, SchemeRequest{"GET", path, "", {}},
                         [&](SchemeResponse r) { done.set_value(std::move(r)); });
    return f.get();
  };
  SchemeResponse ok = serve("thumb", "/12%20");
  EXPECT_EQ(ok.status, 200);
  // The handler echoes the path it saw, so an unchanged %20 shows that the shell did not decode
  // it.
  EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), "/12%20");
  EXPECT_EQ(serve("media", "/1").status, 404);
}

// A body of `size` bytes (byte i is i mod 251) that records the capacity of every read and may
// stop early.
class CountingBody final : public BodySource {
 public:
  // `size` is the length the body promises and `stop_at` the length it delivers; a smaller
  // `stop_at` imitates a source that ends early. `asked` must outlive the body.
  CountingBody(std::uint64_t size, std::uint64_t stop_at, std::vector<std::size_t>* asked)
      : size_(size), stop_at_(stop_at), asked_(asked) {}
  std::uint64_t size() const override { return size_; }
  tl::expected<std::size_t, std::string> read(std::uint8_t* dest, std::size_t capacity) override {
    asked_->push_back(capacity);
    // next_ never passes stop_at_, since n is capped by their difference, so the subtraction
    // cannot wrap. Once they are equal n is 0, the end signal.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, stop_at_ - next_));
    // A piece of 262144 bytes is no multiple of 251: the second piece starts with value 100, so a
    // repeated or misplaced piece shows.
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
  // Samples 128 positions instead of all 524293; the step is no multiple of 251, so the expected
  // values vary.
  for (std::size_t i = 0; i < body->size(); i += 4099) EXPECT_EQ((*body)[i], i % 251);
  // The last request is for the 5 bytes left, not a full piece, and no extra read follows to look
  // for the end.
  EXPECT_EQ(asked, (std::vector<std::size_t>{kBodyChunkBytes, kBodyChunkBytes, 5}));

  // Promises 524293 bytes but ends after 10, which must be an error rather than a short body.
  SchemeResponse cut(200, {}, {}, std::make_shared<CountingBody>(size, 10, &asked));
  EXPECT_FALSE(read_whole_body(cut));
  SchemeResponse plain(200, {}, Bytes{1, 2, 3});
  EXPECT_EQ(read_whole_body(plain), (Bytes{1, 2, 3}));
}

TEST(HeadlessShell, WindowOperationsActOnKnownLabelsOnly) {
  HeadlessShell shell;
  // Both windows exist before run() is called, the main one hidden and the splash shown.
  EXPECT_FALSE(shell.window_state("main")->visible);
  EXPECT_TRUE(shell.window_state("splash")->visible);
  ASSERT_TRUE(shell.window("main", WindowOp::Show));
  ASSERT_TRUE(shell.window("main", WindowOp::Focus));
  ASSERT_TRUE(shell.window("splash", WindowOp::Close));
  EXPECT_TRUE(shell.window_state("main")->visible);
  EXPECT_TRUE(shell.window_state("main")->focused);
  EXPECT_TRUE(shell.window_state("splash")->closed);
  // A closed window fails like a label that never existed.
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
  // Checked after the loop, so it also shows that no refused URL was recorded.
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://example.com/a"});
}

}  // namespace
}  // namespace torvel
