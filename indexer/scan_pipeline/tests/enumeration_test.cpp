// The enumeration on its own: the directory walk's rules and batches, the candidate mode's checks,
// its fallback and the message sequence, and the small name tests it relies on.
#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "indexer/files/file_time.h"
#include "indexer/scan_pipeline/enumeration.h"
#include "indexer/scan_pipeline/reconcile.h"
#include "indexer/scan_pipeline/run_scan.h"
#include "indexer/scan_pipeline/tests/scan_fixture.h"
#include "indexer/scan_store/candidate_completion.h"

namespace torvel {
namespace {

using namespace torvel::testing;

// Runs the enumerator thread's body on the test's own thread over real files in a scratch folder,
// then reads what it left in the channel. The fixture's enumerate builds the channel and the
// request, runs the body to its end, and has drain sort the messages into a Drained. Tests set up
// files, roots_ or cancel_ before that call, then compare the entries sent in batches with the
// folder listing in the closing message. The tests outside the fixture need no files: they feed
// tables of values to the name rules, the environment reader and the batch cutter.
struct Drained {
  std::vector<std::size_t> batch_sizes;
  std::vector<EnumeratedEntry> entries;
  std::vector<std::string> fallback_reasons;
  std::optional<EnumerationDone> done;
};

// Stops at the first moment the channel has nothing to give, so it must run after the sender has
// finished; alongside a live enumerator it could return too early.
Drained drain(ScanReceiver& rx) {
  Drained out;
  while (auto m = rx.try_recv()) {
    if (auto* b = std::get_if<EnumerationBatch>(&*m)) {
      out.batch_sizes.push_back(b->size());
      out.entries.insert(out.entries.end(), b->begin(), b->end());
    } else if (auto* f = std::get_if<FallbackReasonMessage>(&*m)) {
      out.fallback_reasons.push_back(f->reason);
    } else {
      // Whatever is neither a batch nor a fallback reason must be the closing message; std::get
      // throws if another type is ever added to the variant.
      out.done = std::move(std::get<EnumerationDone>(*m));
    }
  }
  return out;
}

std::vector<std::string> names(const EnumeratedFolder& f) {
  std::vector<std::string> out;
  for (const FileEntry& e : f.files) out.push_back(e.name);
  return out;
}

// Gives each test its own scratch folder as the root, with no configured roots and no cancellation
// until the test sets them.
class Enumeration : public ::testing::Test {
 protected:
  // Runs the enumerator thread's body to its end on this thread (the channel is unbounded here).
  Drained enumerate(std::optional<std::vector<fs::path>> candidates,
                    const AcceptedExtensions& accepted = std::nullopt, const EntryStatFn& stat = lstat_entry) {
    // Each call makes a new channel and replaces the previous receiver, so a test may enumerate
    // several times without seeing old messages.
    auto [tx, rx] = make_channel<EnumerationMessage>();
    receiver_.emplace(std::move(rx));
    // The request only borrows the candidates and the accepted extensions, which are parameters of
    // this call. That holds because the thread body returns before this function does; on a real
    // thread they would have to live longer.
    EnumerationRequest request{std::move(tx), &control_, root_, &roots_, &candidates, &accepted, false};
    scan_enumerator_thread(std::move(request), stat);
    return drain(*receiver_);
  }

  ScratchDir dir_;
  // Initialised from dir_, so dir_ has to stay declared before it.
  fs::path root_ = dir_.path();
  std::vector<RootSetting> roots_;
  std::atomic<bool> cancel_{false};
  // Holds the address of cancel_, so a test that sets the flag cancels its next enumeration.
  ScanControl control_{&cancel_, nullptr, true};
  std::optional<ScanReceiver> receiver_;
};

TEST_F(Enumeration, WalkSkipsLinksHiddenFoldersAndNestedRoots) {
  const Bytes jpg = {0xFF, 0xD8, 0xFF};
  write_file(root_ / "b.jpg", jpg);
  write_file(root_ / "a.jpg", jpg);
  write_file(root_ / ".dot.jpg", jpg);
  write_file(root_ / "notes.txt", jpg);
  write_file(root_ / "B" / "x.mov", jpg);
  write_file(root_ / "a" / "y.png", jpg);
  write_file(root_ / ".cache" / "h.jpg", jpg);
  write_file(root_ / "$Recycle" / "r.jpg", jpg);
  write_file(root_ / "system volume INFORMATION" / "s.jpg", jpg);
  write_file(root_ / "phone" / "p.jpg", jpg);
  fs::create_directories(root_ / "empty");
  fs::create_symlink(root_ / "a.jpg", root_ / "link.jpg");
  fs::create_symlink(root_ / "a", root_ / "linked_folder");
  // A pipe with an accepted extension: only regular files may be listed, whatever their name.
  ASSERT_EQ(::mkfifo((root_ / "pipe.jpg").c_str(), 0644), 0);
  // The scanned root is itself among the configured roots and must not exclude itself; only the
  // nested one is left to its own scans.
  roots_ = {{root_.string(), RootPolicy::Always}, {(root_ / "phone").string(), RootPolicy::Excluded}};

  Drained d = enumerate(std::nullopt);
  ASSERT_TRUE(d.done && d.done->result) << d.done->result.error().message;
  EXPECT_EQ(d.done->enumeration_source, "walk");
  const auto& folders = d.done->result->folders;
  std::vector<fs::path> paths;
  for (const auto& f : folders) paths.push_back(f.path);
  // Byte order, upper case first; the empty folder and the root are listed.
  EXPECT_EQ(paths, (std::vector<fs::path>{root_, root_ / "B", root_ / "a", root_ / "empty"}));
  // The files of a folder are not promised in any order, unlike the folders, so the names are
  // sorted before they are compared.
  auto root_names = names(folders[0]);
  std::sort(root_names.begin(), root_names.end());
  EXPECT_EQ(root_names, (std::vector<std::string>{".dot.jpg", "a.jpg", "b.jpg"}));
  // The ordinal is the file's position in the listing as delivered, not in name order.
  for (std::size_t i = 0; i < folders[0].files.size(); ++i) {
    EXPECT_EQ(folders[0].files[i].folder_ordinal, i);
  }
  EXPECT_EQ(folders[1].files.at(0).kind, MediaKind::Video);
  EXPECT_EQ(d.entries.size(), 5u);
}

TEST_F(Enumeration, WalkedEntriesCarrySizeTimesAndTextName) {
  write_file(root_ / "ok.jpg", Bytes(5, 1));
  write_file(root_ / "b\xC3\xA9.jpg", Bytes(9, 1));
  // The first element is the access time, left as it is by UTIME_OMIT; the second sets the
  // modification time that the walk must report.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "ok.jpg").c_str(), times, 0), 0);

  Drained d = enumerate(std::nullopt);
  ASSERT_TRUE(d.done && d.done->result) << d.done->result.error().message;
  const auto& files = d.done->result->folders.at(0).files;
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(d.entries.size(), 2u);
  // With a single folder, the entries in the batches and the files in the final listing run in the
  // same order, so index i names the same file in both.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileEntry& listed = files[i];
    const FileEntry& sent = d.entries[i].file;
    EXPECT_EQ(d.entries[i].folder, root_);
    EXPECT_EQ(sent.name, listed.name);
    EXPECT_EQ(sent.size, listed.size);
    EXPECT_EQ(sent.mtime_ns, listed.mtime_ns);
    EXPECT_EQ(sent.folder_ordinal, i);
    if (listed.name == "ok.jpg") {
      EXPECT_EQ(listed.size, 5u);
      EXPECT_EQ(listed.mtime, 1700000000u);
      EXPECT_EQ(listed.mtime_ns, 1700000000123456700);  // 100-ns resolution
      EXPECT_EQ(listed.local_mtime_ms,
                file_times_from_ticks(ticks_from_unix_time(1700000000, 123456789)).local_mtime_ms);
    } else {
      EXPECT_EQ(listed.name, "b\xC3\xA9.jpg");
      EXPECT_EQ(listed.size, 9u);
    }
  }
}

// A folder whose listing takes several reads of the walk's listing buffer: every file of it is
// found, once, and the folder's subfolder is still entered.
TEST_F(Enumeration, FolderOfManyLongNamesIsListedWhole) {
  // 200 characters plus at most three digits and ".jpg" make 207, within the usual limit of 255
  // bytes for a name.
  const std::string stem(200, 'n');
  constexpr int kFiles = 600;  // about 130 KiB of directory entries
  for (int i = 0; i < kFiles; ++i) {
    const int fd = ::open((root_ / (stem + std::to_string(i) + ".jpg")).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  write_file(root_ / "sub" / "last.jpg", Bytes(3, 1));

  Drained d = enumerate(std::nullopt);
  ASSERT_TRUE(d.done && d.done->result) << d.done->result.error().message;
  const auto& folders = d.done->result->folders;
  ASSERT_EQ(folders.size(), 2u);
  const std::vector<std::string> listed = names(folders[0]);
  // The set has 600 names only if none is missing; the plain count on the next line would exceed
  // 600 if a file were listed twice.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), std::size_t{kFiles});
  EXPECT_EQ(listed.size(), std::size_t{kFiles});
  EXPECT_EQ(names(folders[1]), (std::vector<std::string>{"last.jpg"}));
  EXPECT_EQ(d.entries.size(), std::size_t{kFiles} + 1);
}

// Stored names are text: a name that is not valid UTF-8 would be merged with every other name that
// converts to the same text, so such files and folders are left out, each named once, in both modes.
TEST_F(Enumeration, NamesThatAreNotUtf8AreLeftOutAndNamed) {
  // The bytes FF and FE are not valid UTF-8, while EF BF BD is the valid encoding of U+FFFD, the
  // character a lossy conversion puts in place of bad bytes. All three a-files would then share
  // one name, and only the third may stay. The folder e\xFF holds two files, so that it is met
  // twice in candidate mode.
  const std::vector<fs::path> files = {root_ / "a\xFF.jpg",         root_ / "a\xFE.jpg",
                                       root_ / "a\xEF\xBF\xBD.jpg", root_ / "e\xFF" / "z.jpg",
                                       root_ / "e\xFF" / "y.jpg",   root_ / "ok" / "b.jpg"};
  for (const fs::path& f : files) write_file(f, {1});
  for (const bool candidate_mode : {false, true}) {
    SCOPED_TRACE(candidate_mode);
    std::optional<std::vector<fs::path>> candidates;
    // The same six files serve as candidates, so both modes must pass the same checks below.
    if (candidate_mode) candidates = files;
    ::testing::internal::CaptureStderr();
    Drained d = enumerate(candidates);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(d.done && d.done->result) << d.done->result.error().message;
    EXPECT_EQ(d.done->enumeration_source, candidate_mode ? "ntfs_candidates" : "walk");
    const EnumerationResult& r = *d.done->result;
    ASSERT_EQ(r.folders.size(), 2u);
    EXPECT_EQ(r.folders[0].path, root_);
    EXPECT_EQ(names(r.folders[0]), std::vector<std::string>{"a\xEF\xBF\xBD.jpg"});
    EXPECT_EQ(r.folders[1].path, root_ / "ok");
    EXPECT_EQ(d.entries.size(), 2u);
    // The badly named folder is reported apart from the listed ones, so that it does not look like
    // a folder that is now empty. Its two files are not named among the left-out files either.
    EXPECT_EQ(r.unlisted_folders, std::vector<fs::path>{root_ / "e\xFF"});
    EXPECT_EQ(std::set<fs::path>(r.left_out_files.begin(), r.left_out_files.end()),
              (std::set<fs::path>{root_ / "a\xFF.jpg", root_ / "a\xFE.jpg"}));
    const std::string root = root_.string();
    // The doubled backslash expects the bad byte spelled out as the four characters \xFF, which
    // keeps the message itself valid text.
    EXPECT_NE(said.find("[scan] file name is not valid UTF-8; the file is left out: " + root + "/a\\xFF.jpg\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("/a\\xFE.jpg\n"), std::string::npos) << said;
    const std::string folder_line =
        "[scan] folder name is not valid UTF-8; its catalogue rows are kept: " + root + "/e\\xFF\n";
    EXPECT_NE(said.find(folder_line), std::string::npos) << said;
    // The first and the last occurrence are at the same place only if the line appears once.
    EXPECT_EQ(said.find(folder_line), said.rfind(folder_line)) << "named once";
  }
}

TEST_F(Enumeration, BatchesLeaveAtSixteenThenEvery128) {
  // 147 files: a small first batch of 16, a full one of 128, and the remaining 3 sent at the end.
  for (int i = 0; i < 16 + 128 + 3; ++i) write_file(root_ / ("f" + std::to_string(i) + ".jpg"), {1});
  for (const bool candidate_mode : {false, true}) {
    SCOPED_TRACE(candidate_mode);
    std::optional<std::vector<fs::path>> candidates;
    if (candidate_mode) {
      candidates.emplace();
      for (const auto& e : fs::directory_iterator(root_)) candidates->push_back(e.path());
    }
    Drained d = enumerate(candidates);
    EXPECT_EQ(d.batch_sizes, (std::vector<std::size_t>{16, 128, 3}));
  }
}

TEST_F(Enumeration, CandidatesAreCheckedOneByOne) {
  const Bytes jpg = {0xFF, 0xD8, 0xFF};
  write_file(root_ / "a.jpg", jpg);
  write_file(root_ / ".hidden.jpg", jpg);
  write_file(root_ / ".thumbs" / "t.jpg", jpg);
  write_file(root_ / "phone" / "p.jpg", jpg);
  write_file(root_ / "docs" / "a.txt", jpg);
  write_file(root_ / "raw" / "r.cr2", jpg);
  write_file(root_ / "real" / "x.jpg", jpg);
  fs::create_symlink(root_ / "real", root_ / "junction");
  fs::create_symlink(root_ / "a.jpg", root_ / "link.jpg");
  roots_ = {{(root_ / "phone").string(), RootPolicy::Once}};
  // a.jpg is given three times, once spelled with a "." part, and must be sent once. Of the others
  // only .hidden.jpg passes; the rest fail on a skipped folder, a nested root, the extension or a
  // link.
  std::vector<fs::path> candidates = {root_ / "a.jpg",       root_ / "a.jpg",         root_ / "." / "a.jpg",
                                      root_ / ".hidden.jpg", root_ / ".thumbs/t.jpg", root_ / "phone/p.jpg",
                                      root_ / "docs/a.txt",  root_ / "raw/r.cr2",     root_ / "junction/x.jpg",
                                      root_ / "link.jpg"};
  // txt is in the accepted set, yet docs/a.txt is still not sent: the set narrows the media files
  // and does not add other types to them.
  const AcceptedExtensions accepted = std::set<std::string>{"jpg", "txt"};
  Drained d = enumerate(candidates, accepted);
  ASSERT_TRUE(d.done && d.done->result) << d.done->result.error().message;
  EXPECT_EQ(d.done->enumeration_source, "ntfs_candidates");
  std::vector<std::string> got;
  for (const auto& e : d.entries) got.push_back(e.file.name);
  EXPECT_EQ(got, (std::vector<std::string>{"a.jpg", ".hidden.jpg"}));
  // With accepted extensions the root and the folder of a refused extension are listed empty.
  std::vector<fs::path> listed;
  for (const auto& f : d.done->result->folders) listed.push_back(f.path);
  // real is missing because no candidate names it, while .thumbs and phone are left out
  // altogether. The linked folder junction is listed, though the file reached through it is not
  // sent.
  EXPECT_EQ(listed, (std::vector<fs::path>{root_, root_ / "docs", root_ / "junction", root_ / "raw"}));
}

TEST_F(Enumeration, FailedCandidatesFallBackToAWalk) {
  write_file(root_ / "a.jpg", {1});
  write_file(root_ / "dir.jpg" / "x.jpg", {1});
  struct Case {
    std::vector<fs::path> candidates;
    std::string reason;
  };
  // One failing candidate per case. The root itself counts as outside the root, and a missing file
  // gives the system's own error text as the reason.
  const std::vector<Case> cases = {
      {{"relative/a.jpg"}, "candidate path is not absolute: relative/a.jpg"},
      {{root_}, "candidate path is outside root: " + root_.string()},
      {{root_.parent_path() / "elsewhere.jpg"},
       "candidate path is outside root: " + (root_.parent_path() / "elsewhere.jpg").string()},
      {{root_ / "dir.jpg"}, "candidate is not a file: " + (root_ / "dir.jpg").string()},
      {{root_ / "missing.jpg"}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Drained d = enumerate(c.candidates);
    // The reason arrives twice, once as a message of its own and once in the closing message, and
    // both must agree.
    EXPECT_EQ(d.fallback_reasons, std::vector<std::string>{c.reason});
    ASSERT_TRUE(d.done && d.done->result);
    EXPECT_EQ(d.done->enumeration_source, "walk_fallback");
    EXPECT_EQ(d.done->fallback_reason, c.reason);
    // a.jpg and dir.jpg/x.jpg: the walk enters the folder dir.jpg in spite of its name, though
    // that same path was refused as a candidate.
    EXPECT_EQ(d.entries.size(), 2u);  // the walk's
  }
}

TEST_F(Enumeration, CancellationAndALostReceiverEndWithoutFallback) {
  write_file(root_ / "a.jpg", {1});
  cancel_ = true;
  // The candidate is a valid one, so the cancellation alone ends the enumeration; it must come
  // back as an error and not start a walk.
  Drained cancelled = enumerate(std::vector<fs::path>{root_ / "a.jpg"});
  EXPECT_TRUE(cancelled.fallback_reasons.empty());
  ASSERT_TRUE(cancelled.done);
  ASSERT_FALSE(cancelled.done->result);
  EXPECT_EQ(cancelled.done->result.error().message, "scan cancelled");
  cancel_ = false;

  auto [tx, rx] = make_channel<EnumerationMessage>();
  { ScanReceiver gone = std::move(rx); }
  std::optional<std::vector<fs::path>> candidates = std::vector<fs::path>{root_ / "a.jpg"};
  const AcceptedExtensions none;
  ScanSender sender = tx;
  EnumerationBatch batch;
  // The batch is empty, and the lost receiver is reported all the same.
  EXPECT_EQ(send_scan_candidate_batch(control_, sender, batch).error().message, "scan batch consumer stopped");
  // Called directly, since the error kind is what matters here: ConsumerStopped tells a lost
  // receiver from a bad candidate, which would lead to a fallback.
  auto listed = enumerate_candidates(root_, roots_, *candidates, none, false, control_, sender, lstat_entry);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, ScanErrorKind::ConsumerStopped);
}

TEST(ScanNames, ExtensionAndFolderRules) {
  const AcceptedExtensions jpg = std::set<std::string>{"jpg"};
  // The empty string in the set stands for an empty extension and lets "photo." through.
  const AcceptedExtensions gz = std::set<std::string>{"gz", ""};
  struct Case {
    const char* path;
    const AcceptedExtensions* set;
    bool accepted;
  };
  // Only the part after the last dot counts, in either case. A name that merely starts with a dot
  // has no extension, a path ending in a slash has no file name, and an extension that is not
  // UTF-8 is refused even where the empty one is accepted.
  const Case cases[] = {
      {"/p/IMG_0001.JPG", &jpg, true}, {"/p/.jpg", &jpg, false},         {"/p/README", &jpg, false},
      {"/p/..", &jpg, false},          {"/p/archive.tar.gz", &gz, true}, {"/p/photo.", &gz, true},
      {"/p/a.jpg/", &jpg, false},      {"/p/a.\xff", &gz, false},
  };
  for (const Case& c : cases) EXPECT_EQ(extension_accepted(c.path, *c.set), c.accepted) << c.path;
  // Without a set there is no filter, and even a name without an extension passes.
  EXPECT_TRUE(extension_accepted("/p/anything", std::nullopt));
  // The extensions are put in lower case first, so "JPG" and "jpg" become one element.
  EXPECT_EQ(accepted_extension_set(std::vector<std::string>{"JPG", "jpg", "Heic"}),
            (std::set<std::string>{"jpg", "heic"}));
  for (const char* skipped : {".thumbs", "$RECYCLE.BIN", "SYSTEM VOLUME information"}) {
    EXPECT_TRUE(is_skipped_folder_name(skipped)) << skipped;
  }
  EXPECT_FALSE(is_skipped_folder_name("Photos"));
}

TEST(ScanEnvironmentTest, WorkerOverridesNeedStageTiming) {
  struct Case {
    std::map<std::string, std::string> env;
    bool timing;
    std::optional<std::size_t> io;
    std::size_t cpu;
  };
  // Stage timing is on when its variable exists, even with an empty value, and without it the
  // worker counts are ignored. An I/O count must lie in 1 to 32: "+8" is read as 8, while "0",
  // "33" and "+ 4" are dropped. A CPU count of 33 is dropped too and leaves 4.
  const std::vector<Case> cases = {
      {{{"LUMORA_PERF_IO_WORKERS", "8"}}, false, std::nullopt, 4},
      {{{"LUMORA_PERF_STAGE_TIMING", ""}}, true, std::nullopt, 4},
      {{{"LUMORA_PERF_STAGE_TIMING", ""}, {"LUMORA_PERF_IO_WORKERS", "+8"}}, true, 8, 4},
      {{{"LUMORA_PERF_STAGE_TIMING", "1"}, {"LUMORA_PERF_IO_WORKERS", "8"}, {"LUMORA_PERF_CPU_WORKERS", "33"}},
       true,
       8,
       4},
      {{{"LUMORA_PERF_STAGE_TIMING", "1"}, {"LUMORA_PERF_IO_WORKERS", "32"}, {"LUMORA_PERF_CPU_WORKERS", "2"}},
       true,
       32,
       2},
      {{{"LUMORA_PERF_STAGE_TIMING", "1"}, {"LUMORA_PERF_IO_WORKERS", "0"}}, true, std::nullopt, 4},
      {{{"LUMORA_PERF_STAGE_TIMING", "1"}, {"LUMORA_PERF_IO_WORKERS", "33"}}, true, std::nullopt, 4},
      {{{"LUMORA_PERF_STAGE_TIMING", "1"}, {"LUMORA_PERF_IO_WORKERS", "+ 4"}}, true, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    // Stands in for the process environment and keeps an absent variable (nullopt) apart from one
    // set to an empty string.
    const auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const ScanEnvironment got = read_scan_environment(env);
    EXPECT_EQ(got.stage_timing, c.timing);
    EXPECT_EQ(got.io_workers, c.io);
    // The CPU count is compared only where an I/O override was accepted; in the other rows its
    // column has no effect.
    if (got.io_workers) {
      EXPECT_EQ(got.cpu_workers, c.cpu);
    }
  }
}

FileEntry entry(const char* name, MediaKind kind) {
  FileEntry e;
  e.name = name;
  e.kind = kind;
  return e;
}

TEST(MetadataBatches, PhotosFirstNeverMixedFirstBatchSmall) {
  // The second folder's items carry the opposite flag, so the cut is seen with both values.
  PendingFolder f{"/p", 1, {}};
  for (int i = 0; i < 20; ++i) f.items.push_back({entry("p.jpg", MediaKind::Photo), true});
  for (int i = 0; i < 3; ++i) f.items.push_back({entry("v.mp4", MediaKind::Video), true});
  PendingFolder g{"/q", 2, {}};
  for (int i = 0; i < 300; ++i) g.items.push_back({entry("q.jpg", MediaKind::Photo), false});
  for (int i = 0; i < 20; ++i) g.items.push_back({entry("w.mov", MediaKind::Video), false});

  std::vector<std::size_t> sizes;
  for (const auto& b : cut_metadata_batches({f})) sizes.push_back(b.size());
  // The 20 photos give 16 and 4; the 3 videos get a batch of their own and do not fill up the
  // photos' last one.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{16, 4, 3}));
  sizes.clear();
  for (const auto& b : cut_metadata_batches({f, g})) sizes.push_back(b.size());
  // Batches run across folders: 20 + 300 photos are cut into 16, 128, 128 and 48, and only then
  // come the 3 + 20 videos, as 16 and 7.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{16, 128, 128, 48, 16, 7}));
}

}  // namespace
}  // namespace torvel
