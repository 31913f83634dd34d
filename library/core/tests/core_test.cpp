// The core utilities: poisoning locks, channels, named threads, the fake clock and the JSON forms.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "library/core/channel.h"
#include "library/core/clock.h"
#include "library/core/json_writer.h"
#include "library/core/mutex.h"
#include "library/core/thread.h"

namespace torvel {
namespace {

// Exercises the core utilities through their public calls: a mutex that holds its value and
// returns a result from lock(), channels, threads that turn an escaped exception into an error at
// join(), a clock moved by hand, and JSON text. The lock and channel tests depend on scope, as an
// inner block or a moved-to local decides when a guard or a channel end is destroyed. Number forms
// and several error texts are compared exactly, so a change of format shows up here.
TEST(Mutex, GuardDestroyedDuringUnwindingPoisonsForGood) {
  Mutex<int> m(1);
  try {
    auto g = m.lock();
    ASSERT_TRUE(g.has_value());
    **g = 2;
    // The guard is destroyed while this exception unwinds the block, after 2 was stored; that is
    // what poisons the mutex.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  EXPECT_FALSE(m.lock().has_value());
  EXPECT_FALSE(m.lock().has_value());  // never cleared
  auto ignoring = m.lock_ignoring_poison();
  EXPECT_EQ(*ignoring, 2);
}

TEST(Mutex, NormalReleaseAndCatchInsideDoNotPoison) {
  Mutex<int> m(0);
  {
    auto g = m.lock();
    // The guard lives outside this try, so the exception has been handled before the guard is
    // released.
    try {
      throw std::runtime_error("handled inside the lock");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(m.is_poisoned());
  // A lock taken while an unrelated exception is already unwinding is not poisoned by it.
  struct Taker {
    Mutex<int>* m;
    // Locks and unlocks inside a destructor that unwinding runs. A guard that merely asked whether
    // some exception is in flight would poison the mutex here.
    ~Taker() { auto g = m->lock(); }
  };
  try {
    Taker t{&m};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.is_poisoned());
}

TEST(Mutex, TryLockReportsBusy) {
  Mutex<int> m(0);
  auto held = m.lock();
  // join() returns before held is released, so the attempt is sure to meet a taken lock.
  std::thread other([&] { EXPECT_FALSE(m.try_lock().has_value()); });
  other.join();
}

TEST(Channel, ReceiverSeesDisconnectOnlyAfterQueueDrains) {
  auto [tx, rx] = make_channel<int>();
  {
    // The copy dies at the end of this block, which must not disconnect the channel while tx is
    // alive.
    auto tx2 = tx;
    ASSERT_TRUE(tx2.send(1).has_value());
  }
  ASSERT_TRUE(tx.send(2).has_value());
  { auto gone = std::move(tx); }
  // Both senders are gone by now, yet the queued 1 and 2 still come out, in order, before
  // Disconnected is reported.
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1)).error(), RecvError::Disconnected);
}

TEST(Channel, SendFailsWithMessageBackWhenReceiverGone) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1)).error(), RecvError::Timeout);
  { auto gone = std::move(rx); }
  auto sent = tx.send("kept");
  ASSERT_FALSE(sent.has_value());
  // The error carries the unsent message, so the caller gets it back.
  EXPECT_EQ(sent.error().value, "kept");
  EXPECT_STREQ(sent.error().text(), "sending on a closed channel");
}

TEST(Channel, BoundedSendBlocksUntilRoomAndWakesWhenReceiverDrops) {
  auto [tx, rx] = make_bounded_channel<int>(2);
  ASSERT_TRUE(tx.send(1).has_value());
  ASSERT_TRUE(tx.send(2).has_value());
  std::atomic<bool> third_sent{false};
  // The init-capture gives the thread a sender of its own, so the test's tx stays usable for the
  // later sends.
  std::thread producer([&, tx = tx]() mutable {
    (void)tx.send(3);
    third_sent = true;
  });
  EXPECT_EQ(rx.recv().value(), 1);  // makes room
  producer.join();
  EXPECT_TRUE(third_sent);
  EXPECT_EQ(rx.recv().value(), 2);
  EXPECT_EQ(rx.recv().value(), 3);

  ASSERT_TRUE(tx.send(4).has_value());
  ASSERT_TRUE(tx.send(5).has_value());
  // Whether the thread blocks before or after the receiver goes, send(6) must fail: 4 and 5 fill
  // both places and nobody is left to take them.
  std::thread blocked([&, tx = tx]() mutable { EXPECT_FALSE(tx.send(6).has_value()); });
  { auto gone = std::move(rx); }  // a full channel's blocked sender must not hang
  blocked.join();
}

TEST(NamedThread, JoinReportsPanicByName) {
  auto ok = spawn_named("quiet-worker", [] {});
  EXPECT_TRUE(ok.join().has_value());
  auto bad = spawn_named("resource-monitor", [] { throw std::runtime_error("boom"); });
  auto joined = bad.join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), "resource-monitor panicked");
  // A panic counts as finished too, not just a normal return.
  EXPECT_TRUE(bad.finished());
}

TEST(FakeClock, MovesOnlyWhenTold) {
  FakeClock clock;
  auto t0 = clock.now();
  auto w0 = clock.wall_now();
  EXPECT_EQ(clock.now(), t0);
  clock.sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(clock.now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(clock.wall_now() - w0, std::chrono::seconds(5));
}

TEST(JsonWriter, NumberForms) {
  struct Case {
    double value;
    const char* text;
  };
  // The table pins both sides of each change of form: 1e15 is written out but 1e16 is not, and
  // 1e-5 is plain while 1e-6 takes an exponent. Whole values written out keep ".0", and negative
  // zero keeps its sign.
  const Case f64[] = {{5.0, "5.0"},
                      {0.0, "0.0"},
                      {-0.0, "-0.0"},
                      {2.5, "2.5"},
                      {-1.25, "-1.25"},
                      {0.1, "0.1"},
                      {1e21, "1e21"},
                      {1e16, "1e16"},
                      {1e15, "1000000000000000.0"},
                      {1.5e-7, "1.5e-7"},
                      {0.0001, "0.0001"},
                      {1e-5, "0.00001"},
                      {1e-6, "1e-6"},
                      {123456.789, "123456.789"},
                      {1.7976931348623157e308, "1.7976931348623157e308"}};
  for (const auto& c : f64) EXPECT_EQ(json_f64(c.value), c.text) << c.value;
  // Floats need shortest digits of their own: 0.1f widened to double would print as
  // 0.10000000149011612.
  EXPECT_EQ(json_f32(0.1f), "0.1");
  EXPECT_EQ(json_f32(0.45f), "0.45");
  EXPECT_EQ(json_f32(3.0f), "3.0");
  EXPECT_EQ(json_f32(1e13f), "1e13");
  EXPECT_EQ(json_f32(1e-6f), "0.000001");
  // JSON has no NaN, so null takes its place.
  EXPECT_EQ(json_f64(std::nan("")), "null");
}

TEST(JsonWriter, StringEscapesAndInvalidUtf8) {
  EXPECT_EQ(json_string("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(json_string("\b\t\n\f\r\x01\x1f"), R"("\b\t\n\f\r\u0001\u001f")");
  EXPECT_EQ(json_string("写真/é"), "\"写真/é\"");
  EXPECT_EQ(json_string("bad\xff"), "\"bad\xEF\xBF\xBD\"");
}

TEST(JsonWriter, StreamingWriterAndOrderedDump) {
  JsonWriter w;
  w.begin_object().key("a").value(1).key("list").begin_array().value(true).null().value(2.0);
  w.end_array().key("s").value("x").key("f").value_f32(0.5f).end_object();
  EXPECT_EQ(w.text(), R"({"a":1,"list":[true,null,2.0],"s":"x","f":0.5})");

  // ordered_json keeps insertion order, so "z" stays ahead of "a"; the plain json type would sort
  // the keys.
  nlohmann::ordered_json j;
  j["z"] = 1;
  j["a"] = 5.0;
  j["m"] = {{"k", "v"}};
  EXPECT_EQ(dump_json(j), R"({"z":1,"a":5.0,"m":{"k":"v"}})");
}

}  // namespace
}  // namespace torvel
