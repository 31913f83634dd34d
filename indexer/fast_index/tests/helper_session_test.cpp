// The helper's entry and both ends of a session with a real helper process (the test host, started
// directly): the argument table and exit codes, the handshake, a wrong nonce, a replayed hello, a
// wrong peer at either end, locales, a helper that dies in the middle of an answer, and crafted
// volumes that state more than they hold, answered with an error by a helper of bounded memory.
#include "indexer/fast_index/helper_session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <new>
#include <cstdio>
#include <cstring>
#include <thread>

#include "indexer/fast_index/helper_args.h"
#include "indexer/fast_index/helper_channel.h"
#include "indexer/fast_index/helper_main.h"
#include "indexer/fast_index/ipc_frames.h"
#include "library/i18n/i18n.h"
#include "platform/ntfs/ntfs_volume.h"
#include "platform/ntfs/tests/ntfs_images.h"
#include "platform/ntfs/tests/raw_image.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using testing::RawImage;

// Asks for English whatever the process locale is, so expected texts don't depend on set_locale.
std::string en_key(const char* key) { return translate_message("en", key); }

// Passes true to have the folder made, since the tests bind sockets in it. A failure is recorded
// with EXPECT, because ASSERT cannot be used in a function that returns a value, and the empty
// string is returned.
std::string socket_dir() {
  auto dir = fast_index_socket_dir(::geteuid(), true);
  EXPECT_TRUE(dir) << dir.error();
  return dir ? *dir : std::string();
}

// Waits for the host to end. A host that could not be started gives -1, which matches neither of
// the codes the tests expect, 2 and 3.
int run_host(const std::vector<std::string>& args) {
  ChildCommand command{TORVEL_HELPER_HOST, args};
  auto child = ChildProcess::spawn(command);
  if (!child) return -1;
  return child->wait();
}

// The application's end played by the test: a listening socket named after a nonce and a helper
// started on it with this process as its parent.
struct PlayedApp {
  // Named after this test process, so that test processes running side by side never share a socket.
  std::string nonce = [] {
    // 32 digits and the terminating NUL. The process id is padded with zeros on the left: 4660
    // becomes 28 zeros followed by 1234.
    char text[33];
    std::snprintf(text, sizeof text, "%032x", static_cast<unsigned>(::getpid()));
    return std::string(text);
  }();
  std::string path;
  UniqueFd listener;
  UniqueFd conn;
  std::optional<ChildProcess> helper;

  // `wrapper`: a program (with its arguments) that the helper is started through, which must exec it.
  explicit PlayedApp(std::string parent = std::to_string(::getpid()), std::vector<std::string> wrapper = {}) {
    // The path is built from the nonce because the helper checks that the two agree. A file left
    // at this path would make bind fail, so it is unlinked first.
    path = socket_dir() + "/" + fast_index_socket_name(nonce);
    ::unlink(path.c_str());
    listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The extra byte is the terminating NUL; the path must be shorter than sun_path for it to fit.
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening starts before the helper is spawned, so a helper that connects at once waits in
    // the queue until accept takes it.
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    std::vector<std::string> args = {kHelperSwitch, path, nonce, parent};
    std::string program = TORVEL_HELPER_HOST;
    // Both inserts go to the front, so the later one ends up first. With prlimit the arguments
    // become its --as option, the host, then the switch, path, nonce and parent. Because the
    // wrapper execs the host, the process id stays that of the spawned child.
    if (!wrapper.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
      program = wrapper.front();
    }
    auto child = ChildProcess::spawn({program, args});
    EXPECT_TRUE(child);
    helper.emplace(std::move(*child));
    // Blocks until the helper has connected, so a test that gets past the constructor has a helper
    // that reached the socket.
    conn = UniqueFd(::accept(listener.get(), nullptr, nullptr));
  }
  ~PlayedApp() { ::unlink(path.c_str()); }
  // Blocks until the helper ends; a test must first send or arrange something that makes it end.
  int exit_code() { return helper->wait(); }
};

// The locale belongs to the whole process, so it is set to English before each test and to
// Japanese after it, whatever the test did.
class HelperSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)set_locale("en"); }
  void TearDown() override { (void)set_locale("ja"); }
};

// Calls the parser directly, with no process started. Apart from the accepted rows, each row
// departs from a good argument set in one respect, so the expected error can be tied to that
// change.
TEST_F(HelperSessionTest, HelperArgumentsAreCheckedInOrder) {
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  const std::string pipe = socket_dir() + "/" + fast_index_socket_name(nonce);
  const std::string me = std::to_string(::getpid());
  const std::string args_invalid = en_key("fastIndex.helperArgsInvalid");
  const std::string pid_invalid = en_key("fastIndex.parentPidInvalid");
  struct Case {
    std::string pipe, nonce, pid;
    bool extra;
    std::string error;  // empty: accepted
  };
  // Upper-case digits are accepted in a nonce, but the socket name must carry the same spelling:
  // the row that pairs the upper-case name with the lower-case nonce is refused.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  // A process id may have one plus sign and leading zeros, but no blanks, no second sign and no
  // zero value. 4294967296 is 2^32, one more than the 32-bit result can hold.
  const Case cases[] = {
      {pipe, nonce, me, false, ""},
      {pipe, nonce, "+" + me, false, ""},
      {pipe, nonce, "00" + me, false, ""},
      {socket_dir() + "/" + fast_index_socket_name(upper), upper, me, false, ""},
      {pipe, nonce, me, true, args_invalid},
      {pipe, nonce.substr(1), me, false, args_invalid},
      {pipe, nonce + "0", me, false, args_invalid},
      {pipe, "g" + nonce.substr(1), me, false, args_invalid},
      {socket_dir() + "/" + fast_index_socket_name(upper), nonce, me, false, args_invalid},
      {"/tmp/" + fast_index_socket_name(nonce), nonce, me, false, args_invalid},
      {pipe, nonce, "0", false, pid_invalid},
      {pipe, nonce, "-1", false, pid_invalid},
      {pipe, nonce, "+", false, pid_invalid},
      {pipe, nonce, "", false, pid_invalid},
      {pipe, nonce, " " + me, false, pid_invalid},
      {pipe, nonce, me + " ", false, pid_invalid},
      {pipe, nonce, "++" + me, false, pid_invalid},
      {pipe, nonce, "4294967296", false, pid_invalid},
  };
  for (const Case& c : cases) {
    auto parsed = parse_helper_args(c.pipe, c.nonce, c.pid, c.extra);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.pipe << " " << c.nonce << " " << c.pid << ": " << parsed.error();
      // The sign and the zeros must leave the value alone: for process 4321, "+4321" and "004321"
      // both give 4321.
      EXPECT_EQ(*parsed, static_cast<std::uint32_t>(::getpid()));
    } else {
      ASSERT_FALSE(parsed) << c.pipe << " " << c.nonce << " [" << c.pid << "]";
      EXPECT_EQ(parsed.error(), c.error) << c.pid;
    }
  }
}

// Exit code 3 is expected where the first argument is not exactly the switch: absent, in other
// letter case, with a value attached, or in second place. Once the switch matches, a wrong number
// of arguments gives 2.
TEST_F(HelperSessionTest, OnlyTheExactFirstArgumentMakesAHelperAndItsFailuresExitTwo) {
  EXPECT_EQ(run_host({}), 3);
  EXPECT_EQ(run_host({"--NTFS-INDEX-HELPER", "a", "b", "c"}), 3);
  EXPECT_EQ(run_host({"--ntfs-index-helper=x", "a", "b", "c"}), 3);
  EXPECT_EQ(run_host({"x", "--ntfs-index-helper", "a", "b", "c"}), 3);
  EXPECT_EQ(run_host({"--ntfs-index-helper", "a", "b"}), 2);
  EXPECT_EQ(run_host({"--ntfs-index-helper", "a", "0123456789abcdef0123456789abcdef", "1", "extra"}), 2);
  // Each byte equals its index, which makes the order visible: the nonce is written from the last
  // byte to the first. Byte 8 is the one the second argument changes, from 08 to 09 with 1 and to
  // 0a with 2.
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(format_session_nonce(bytes, 1), "0f0e0d0c0b0a09090706050403020100");
  EXPECT_EQ(format_session_nonce(bytes, 2), "0f0e0d0c0b0a090a0706050403020100");
}

// Uses one real helper for two refused roots and then drops the session, to show that a refused
// request costs neither the session nor the helper, while the end of the session object does end
// the helper.
TEST_F(HelperSessionTest, AStartedSessionEnumeratesAndStopsItsHelper) {
  HelperStartOptions options{TORVEL_HELPER_HOST, HelperLaunch::Direct};
  auto session = start_fast_index_session(options);
  ASSERT_TRUE(session) << session.error();
  EXPECT_TRUE(session->alive);
  EXPECT_EQ(session->nonce.size(), 32u);
  auto missing = enumerate_via_fast_index(*session, "/no/such/root");
  ASSERT_FALSE(missing);
  // Compares the beginning alone, since the system's error text is followed by more; rfind with
  // position 0 is a prefix test.
  EXPECT_EQ(missing.error().rfind("Fast NTFS enumeration is unavailable: No such file or directory", 0), 0u)
      << missing.error();
  EXPECT_TRUE(session->alive);
  // /proc exists and resolves, but its mount source is not a path, so check_fast_index_root
  // answers with the local-root error.
  auto local = enumerate_via_fast_index(*session, "/proc");
  ASSERT_FALSE(local);
  EXPECT_NE(local.error().find(en_key("fastIndex.localRootOnly")), std::string::npos) << local.error();
  // The id is saved first because the session is moved from next. The moved copy dies at the
  // closing brace, and the helper must be gone by then.
  const pid_t pid = session->helper->pid();
  { FastIndexSession discarded = std::move(*session); }
  EXPECT_FALSE(process_exists(pid));
}

// Plays the application by hand, with a new helper for each block, to send what a real session
// would not. Breaking the handshake costs the helper its life with code 2; a bad locale in a later
// request costs only that request.
TEST_F(HelperSessionTest, TheHelperEndsWithoutAReplyOnAWrongNonceOrAReplayedHello) {
  {
    PlayedApp app;
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Hello{"0123456789abcdef0123456789abcdeF", "en"}));
    EXPECT_EQ(app.exit_code(), 2);
    // Read after the helper has ended, so a reply it had written would still be waiting in the
    // socket. Finding none shows that it left without a word.
    EXPECT_FALSE(read_ipc_response(app.conn.get(), std::chrono::seconds(5)));
  }
  {
    PlayedApp app;
    // A well-formed request, but sent before any hello: the helper must not serve it.
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Enumerate{"/", "en"}));
    EXPECT_EQ(app.exit_code(), 2);
  }
  {
    PlayedApp app;
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Hello{app.nonce, "en"}));
    auto ready = read_ipc_response(app.conn.get());
    ASSERT_TRUE(ready && std::holds_alternative<ipc::Ready>(*ready));
    // The locale of a request is checked too, but after the handshake a bad one gets an error
    // reply and the helper stays.
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Enumerate{"/", "fr"}));
    auto refused = read_ipc_response(app.conn.get());
    ASSERT_TRUE(refused);
    // The message is in English although the helper starts in Japanese, so the locale of the hello
    // has taken effect.
    EXPECT_EQ(std::get<ipc::Error>(*refused).message, en_key("options.invalid_locale"));
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Hello{app.nonce, "en"}));  // the replay
    EXPECT_EQ(app.exit_code(), 2);
  }
  {
    PlayedApp app;  // a hello with a bad locale: answered in Japanese, the helper's starting language
    // The nonce is right, so this refusal is answered before the helper ends, unlike the wrong
    // nonce above. "en-US" is not taken for "en".
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Hello{app.nonce, "en-US"}));
    auto refused = read_ipc_response(app.conn.get());
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::get<ipc::Error>(*refused).message, translate_message("ja", "options.invalid_locale"));
    EXPECT_EQ(app.exit_code(), 2);
  }
  {
    PlayedApp app;
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Hello{app.nonce, "ja"}));
    ASSERT_TRUE(read_ipc_response(app.conn.get()));
    // Stop is the orderly end and the one case here with exit code 0.
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Stop{}));
    EXPECT_EQ(app.exit_code(), 0);
  }
}

// Both ends compare the process at the other end of the socket with the one they expect. The
// script starts the host in the background and waits, so the process that connects has another id
// than the one that was spawned.
TEST_F(HelperSessionTest, APeerThatIsNotTheStartedProcessIsRefusedAtEitherEnd) {
  // The application's end: the process that connects is a child of the one it started.
  const fs::path script = fs::temp_directory_path() / ("fi-wrap-" + std::to_string(::getpid()) + ".sh");
  { std::ofstream(script) << "#!/bin/sh\n\"" << TORVEL_HELPER_HOST << "\" \"$@\" &\nwait\n"; }
  // The script is spawned as a program, so it needs the execute permission.
  fs::permissions(script, fs::perms::owner_all);
  auto session = start_fast_index_session({script, HelperLaunch::Direct});
  fs::remove(script);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), en_key("fastIndex.helperNotAlive"));
  // The helper's end: its server is not the parent its command line names.
  PlayedApp app(std::to_string(::getppid()));
  // The parent named to this helper is the test's own parent: a real process, but not the one
  // listening. The constructor has returned from accept, so the helper connected first and refused
  // afterwards.
  EXPECT_EQ(app.exit_code(), 2);
}

// Stopping the helper first makes the order certain: it cannot answer before the kill, which
// arrives while the request is waiting.
TEST_F(HelperSessionTest, AHelperKilledMidAnswerEndsTheSession) {
  auto session = start_fast_index_session({TORVEL_HELPER_HOST, HelperLaunch::Direct});
  ASSERT_TRUE(session) << session.error();
  // The helper is killed while the application waits for its answer.
  ::kill(session->helper->pid(), SIGSTOP);
  // The id is copied into the thread, which therefore does not touch the session that the main
  // thread is using. SIGKILL also ends a stopped process.
  std::thread killer([pid = session->helper->pid()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGKILL);
  });
  auto answer = enumerate_via_fast_index(*session, "/");
  // Joined before the first ASSERT: a failed ASSERT returns, and destroying a thread that is still
  // joinable ends the whole program.
  killer.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("The NTFS helper pipe closed: ", 0), 0u) << answer.error();
  EXPECT_FALSE(session->alive);
  // A session that is no longer alive refuses further requests with its own text and not with
  // another pipe error.
  EXPECT_EQ(enumerate_via_fast_index(*session, "/").error(), en_key("fastIndex.sessionFinished"));
}

// Runs the serving loop in a thread over a socket pair, so that the function that lists the files
// can be one that throws. Neither exception may leave the loop, because the good request that
// follows must still be answered.
TEST_F(HelperSessionTest, WhatARequestThrowsIsItsErrorReplyAndTheSessionServesOn) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd app(pair[0]), helper(pair[1]);
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  int calls = 0;
  Status<> served;
  // The thread writes served and calls by reference; they are read after the join, so no lock is
  // needed.
  std::thread serving([&] {
    served = serve_fast_index_requests(helper.get(), nonce,
                                       [&](const std::string& root) -> Result<std::vector<std::string>> {
                                         ++calls;
                                         if (root == "/bad") throw std::bad_alloc();
                                         // An int has no what() text, which is why the expected
                                         // reply is the general "unknown exception". For
                                         // std::bad_alloc the reply is the exception's own text.
                                         if (root == "/odd") throw 42;
                                         return std::vector<std::string>{root + "/a.jpg"};
                                       });
  });
  ASSERT_TRUE(write_ipc_request(app.get(), ipc::Hello{nonce, "en"}));
  auto ready = read_ipc_response(app.get());
  ASSERT_TRUE(ready && std::holds_alternative<ipc::Ready>(*ready));
  const std::pair<const char*, const char*> requests[] = {{"/bad", "std::bad_alloc"},
                                                          {"/odd", "unknown exception"}};
  for (const auto& [root, error] : requests) {
    ASSERT_TRUE(write_ipc_request(app.get(), ipc::Enumerate{root, "en"}));
    auto reply = read_ipc_response(app.get());
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(std::holds_alternative<ipc::Error>(*reply)) << root;
    EXPECT_EQ(std::get<ipc::Error>(*reply).message, error);
  }
  ASSERT_TRUE(write_ipc_request(app.get(), ipc::Enumerate{"/good", "en"}));
  auto listed = read_ipc_response(app.get());
  ASSERT_TRUE(listed && std::holds_alternative<ipc::Paths>(*listed));
  EXPECT_EQ(std::get<ipc::Paths>(*listed).paths, std::vector<std::string>{"/good/a.jpg"});
  // Without Stop the loop would go on waiting for a request and the join would not return.
  ASSERT_TRUE(write_ipc_request(app.get(), ipc::Stop{}));
  serving.join();
  EXPECT_TRUE(served) << served.error();
  // One call for each of the three requests: a throwing request is not tried again.
  EXPECT_EQ(calls, 3);
}

TEST_F(HelperSessionTest, AnAbandonedWaitEndsTheSessionAndItsHelperAtOnce) {
  auto session = start_fast_index_session({TORVEL_HELPER_HOST, HelperLaunch::Direct});
  ASSERT_TRUE(session) << session.error();
  // With a limit of an hour, the wait cannot end by running out of time within the test; the
  // callback has to end it.
  session->response_limit = std::chrono::hours(1);
  const pid_t pid = session->helper->pid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);  // a helper in the middle of a long pass
  int asked = 0;
  // The callback is asked repeatedly during the wait and says yes on the fifth call. The count
  // checked below is still 5, so it is not asked again once it has answered true.
  auto answer = enumerate_via_fast_index(*session, "/", [&] { return ++asked == 5; });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), en_key("fastIndex.sessionFinished"));
  EXPECT_EQ(asked, 5);
  EXPECT_FALSE(session->alive);
  // The helper is still stopped and could not act on a request to end, so its absence shows that
  // the session ended it by force.
  EXPECT_FALSE(process_exists(pid));
}

// The record number of the file named `name`.
std::uint64_t record_named(const fs::path& image, const std::u16string& name) {
  auto volume = ntfs::NtfsVolume::open(image);
  EXPECT_TRUE(volume) << volume.error();
  if (!volume) return 0;
  // Starts at 24, the same first user record that the MFT pass uses. Records that cannot be read
  // or are absent are skipped, and a record is compared by its first name alone.
  for (std::uint64_t n = 24; n < volume->record_count(); ++n) {
    auto record = volume->read_record(n);
    if (!record || !*record) continue;
    auto names = ntfs::record_file_names(**record);
    if (names && !names->empty() && names->front().name == name) return n;
  }
  // Reached when no record matched. The failure is recorded and 0 returned, which is the number of
  // $MFT's own record and not of a user file.
  ADD_FAILURE() << "no record named a.jpg";
  return 0;
}

// Builds a good image for each row, mounts it, damages it and asks one helper to enumerate it. The
// same helper serves the whole table under its memory limit, so a row that brought it down would
// also fail the rows after it.
TEST_F(HelperSessionTest, CraftedVolumesAreAnsweredWithAnErrorByAHelperOfBoundedMemory) {
  const fs::path dir = fs::temp_directory_path() / ("fi-crafted-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // One data run: the header 0x11 announces one byte of length and one byte of offset, here one
  // cluster at cluster 1; the zero ends the list.
  const std::vector<std::uint8_t> one_cluster_at_1 = {0x11, 0x01, 0x01, 0x00};
  // Encodes a run with a length and no offset, which in NTFS means a sparse run. The length is
  // stored low byte first: 8 GiB in clusters of 4096 bytes is 0x200000 clusters, giving 03 00 00
  // 20 00, where 03 is the number of length bytes and the last zero ends the list.
  const auto sparse = [](std::uint64_t clusters) {
    std::vector<std::uint8_t> run = {0x00};
    for (; clusters != 0; clusters >>= 8) run.push_back(static_cast<std::uint8_t>(clusters));
    run[0] = static_cast<std::uint8_t>(run.size() - 1);
    run.push_back(0x00);
    return run;
  };
  const std::uint64_t GiB = 1ull << 30;
  struct Case {
    const char* what;
    int megabytes;
    std::string commands;  // the fixture's
    std::function<void(RawImage&, const fs::path&)> craft;
    std::string reply;  // how the error reply begins
  };
  const std::string file_and_journal = "file /a.jpg\njournal 1\n";
  // A boot sector stating 2^48 sectors (128 PiB) on an image of 32 MiB.
  const auto lying_boot_sector = [](RawImage& raw) {
    std::vector<std::uint8_t> sectors(8, 0);
    // The sector count is an 8-byte little-endian field at offset 0x28 of the boot sector.
    RawImage::put(sectors, 0, 1ull << 48, 8);
    raw.write(0x28, sectors);
  };
  // $MFT's stream of `type` stretched to `size` bytes by a sparse run after its stored ones.
  const auto stretch = [](const RawImage& raw, std::vector<std::uint8_t>& mft, std::uint32_t type,
                          std::uint64_t size) {
    auto runs = RawImage::runs_of(mft, type);
    std::uint64_t clusters = 0;
    for (const ntfs::DataRun& run : runs) clusters += run.clusters;
    // The counts are unsigned, so the stretched size must exceed what is stored or the subtraction
    // below would wrap. A failed ASSERT leaves this lambda only; its caller goes on to store the
    // record.
    ASSERT_GT(size / raw.cluster(), clusters);
    runs.push_back({std::nullopt, size / raw.cluster() - clusters});
    RawImage::set_runs(mft, type, runs, size);
  };
  const auto lying_with_bitmap_of = [=](std::uint64_t size) {
    return [=](RawImage& raw, const fs::path&) {
      lying_boot_sector(raw);
      auto mft = raw.load(0);
      // 0xB0 is the $BITMAP attribute. The boot sector is changed as well, so that the stretched
      // size is not larger than the volume claims to be.
      stretch(raw, mft, 0xB0, size);
      raw.store(0, mft);
    };
  };
  // Keeps the two streams consistent with each other: 1024 bytes of $DATA and one bit of $BITMAP
  // for each record. For 2^27 records that is 128 GiB and 16 MiB; for 2^31 it is 2 TiB and 256
  // MiB.
  const auto lying_with_records = [=](std::uint64_t records) {
    return [=](RawImage& raw, const fs::path&) {
      lying_boot_sector(raw);
      auto mft = raw.load(0);
      stretch(raw, mft, 0x80, records * 1024);
      stretch(raw, mft, 0xB0, records / 8);
      raw.store(0, mft);
    };
  };
  const auto bitmap_of = [](std::uint64_t size) {
    return [size](RawImage& raw, const fs::path&) {
      auto mft = raw.load(0);
      const std::size_t at = RawImage::find(mft, 0xB0);
      // Byte 8 of an attribute is its non-resident flag. The size at offset 48 exists in the
      // non-resident form alone, so the write below depends on this check.
      ASSERT_EQ(mft[at + 8], 1) << "$MFT's bitmap is resident";
      // Changes the stated size and leaves the runs as they are, so the bitmap claims far more
      // than its clusters hold.
      RawImage::put(mft, at + 48, size, 8);
      raw.store(0, mft);
    };
  };
  // Adds an attribute list (type 0x20) to the record of a.jpg. The journal and $MFT stay intact,
  // so the reader gets as far as the pass over the records before it meets the damage, hence the
  // "Could not read the MFT" replies.
  const auto attribute_list = [](std::vector<std::uint8_t> runs, std::uint64_t size) {
    return [runs, size](RawImage& raw, const fs::path& image) {
      const std::uint64_t n = record_named(image, u"a.jpg");
      auto r = raw.load(n);
      RawImage::append(r, 0x20, u"", runs, size);
      raw.store(n, r);
    };
  };
  // Shared by the four rows with the false sector count. The boot sector is refused when the
  // journal is opened, which comes before the MFT, so their stretched streams are not what the
  // reply names.
  const std::string lying_text = "The USN journal is unavailable: invalid boot sector field: total sectors ";
  // The start of each reply tells which step refused the volume: opening the journal, starting the
  // MFT scan or reading the records. A row whose damage was noticed at another step would fail,
  // even though it got an error.
  const Case cases[] = {
      {"bitmap of 64 GiB", 64, file_and_journal, bitmap_of(64 * GiB),
       "Could not start the MFT scan: invalid NTFS data run: "},
      {"bitmap of 1 TiB", 64, file_and_journal, bitmap_of(1024 * GiB),
       "Could not start the MFT scan: invalid NTFS data run: "},
      {"attribute list of 1 TiB", 64, file_and_journal, attribute_list(one_cluster_at_1, 1024 * GiB),
       "Could not read the MFT: invalid NTFS data run: "},
      {"attribute list of 8 GiB in sparse runs", 64, file_and_journal,
       attribute_list(sparse(8 * GiB / 4096), 8 * GiB), "Could not read the MFT: invalid NTFS data run: "},
      {"$Extend index of 2^48 bytes in sparse runs", 64, "file /a.jpg\n",
       [&](RawImage& raw, const fs::path&) {
         auto extend = raw.load(11);
         // The search must land on the end marker 0xFFFFFFFF, which shows that $Extend has no
         // index allocation (0xA0) yet and that the one appended next is the only one.
         ASSERT_EQ(RawImage::get(extend, RawImage::find(extend, 0xA0), 4), 0xFFFFFFFFu);
         RawImage::append(extend, 0xA0, u"$I30", sparse((1ull << 48) / raw.cluster()), 1ull << 48);
         raw.store(11, extend);
       },
       "The USN journal is unavailable: invalid NTFS data run: "},
      {"sectors per cluster 0xBF", 64, file_and_journal,
       [](RawImage& raw, const fs::path&) { raw.write(13, {0xBF}); },
       "The USN journal is unavailable: invalid boot sector field: sectors per cluster"},
      {"file records of 64 KiB", 64, file_and_journal,
       [](RawImage& raw, const fs::path&) { raw.write(0x40, {0xF0}); },
       "The USN journal is unavailable: invalid boot sector field: MFT record size"},
      {"2^48 sectors on 32 MiB, bitmap of 64 GiB in sparse runs", 32, file_and_journal,
       lying_with_bitmap_of(64 * GiB), lying_text},
      {"2^48 sectors on 32 MiB, bitmap of 1 GiB in sparse runs", 32, file_and_journal, lying_with_bitmap_of(GiB),
       lying_text},
      {"2^48 sectors on 32 MiB, $MFT of 2^27 records in sparse runs", 32, file_and_journal,
       lying_with_records(1ull << 27), lying_text},
      {"2^48 sectors on 32 MiB, $MFT of 2^31 records in sparse runs", 32, file_and_journal,
       lying_with_records(1ull << 31), lying_text},
      {"$MFT of 16 MiB, a sparse run after its stored records", 32, file_and_journal,
       [=](RawImage& raw, const fs::path&) {
         auto mft = raw.load(0);
         // 16 MiB is 16384 records of 1024 bytes and fits in an image of 32 MiB, so size alone
         // gives no ground for refusal: the sparse run must be what is refused.
         stretch(raw, mft, 0x80, 16ull << 20);
         raw.store(0, mft);
       },
       "The USN journal is unavailable: invalid NTFS data run: $MFT's $DATA has a sparse run at byte "},
      {"$MFT's bitmap in a sparse run", 32, file_and_journal,
       [](RawImage& raw, const fs::path&) {
         auto mft = raw.load(0);
         // The stated size is kept and only the runs are replaced, so the bitmap has a plausible
         // length but no stored bytes from its first byte on.
         const std::uint64_t size = RawImage::get(mft, RawImage::find(mft, 0xB0) + 48, 8);
         RawImage::set_runs(mft, 0xB0, {{std::nullopt, 1}}, size);
         raw.store(0, mft);
       },
       "Could not start the MFT scan: invalid NTFS data run: $MFT's $BITMAP has a sparse run at byte 0"},
      {"a folder loop through 1,000 names in extension records", 64,
       testing::thousand_names_commands() + "journal 1\n",
       [](RawImage&, const fs::path& image) { testing::make_folder_loop(image); },
       en_key("fastIndex.mftPathResolveFailed")},
  };
  // The helper may not take more than 300 MiB of address space: a reader that allocates what a
  // volume states ends with std::bad_alloc instead of an answer. Each answer comes within a bound
  // far above what reading these small images takes.
  PlayedApp app(std::to_string(::getpid()), {"/usr/bin/prlimit", "--as=314572800"});
  // One handshake for the whole table: the rows then send their requests on this connection.
  ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Hello{app.nonce, "en"}));
  auto ready = read_ipc_response(app.conn.get());
  ASSERT_TRUE(ready && std::holds_alternative<ipc::Ready>(*ready));
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The number goes up in the next line, so an image and its mount point share it: v0.img is
    // mounted at m0.
    const fs::path image = dir / ("v" + std::to_string(i) + ".img");
    const fs::path at = dir / ("m" + std::to_string(i++));
    ASSERT_TRUE(testing::make_ntfs_image(image, c.megabytes));
    ASSERT_TRUE(testing::fill_ntfs_image(image, c.commands));
    // Mounted before it is damaged (the driver would refuse it): the helper's root check needs the
    // mount, its reader reads the image.
    testing::NtfsMount mount(image, at, true);
    if (!mount.mounted()) GTEST_SKIP() << "ntfs-3g cannot mount here (no /dev/fuse or no permission)";
    RawImage raw(image);
    // An ASSERT that fails inside craft returns from craft alone; the failure is recorded and the
    // request is still sent.
    c.craft(raw, image);
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Enumerate{at.string(), "en"}));
    auto reply = read_ipc_response(app.conn.get(), std::chrono::seconds(10));
    // A helper that died or took more than ten seconds shows up here as a missing reply, before
    // the text is compared.
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(std::holds_alternative<ipc::Error>(*reply));
    const std::string& message = std::get<ipc::Error>(*reply).message;
    EXPECT_EQ(message.rfind(c.reply, 0), 0u) << message;
  }
  ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Stop{}));
  // Exit code 0 shows that the process that answered the first row was still there to obey Stop
  // after the last.
  EXPECT_EQ(app.exit_code(), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace torvel
