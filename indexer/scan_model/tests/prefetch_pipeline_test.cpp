/*
 * Runs the prefetch pipeline over jobs in a temporary directory created anew for each test. The
 * fixture builds the files and jobs and supplies a simple reader and parser, so a result can be
 * predicted from a file's name or length. Two tests check completeness and order for various
 * worker and thread counts. A third swaps in a reader and parser that share atomic counters to
 * measure how far reading runs ahead of parsing. The last passes neither, so the pipeline's own
 * read and parse real heads.
 */
#include "indexer/scan_model/prefetch_pipeline.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "indexer/files/bounded_read.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

class Prefetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a mutable string. `dir` is set
    // only once the directory exists.
    std::string pattern = (fs::temp_directory_path() / "torvel-prefetch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Only describes a file, without creating it: a job whose name was never written makes the read
  // fail.
  MetadataJob job(const std::string& name, std::int64_t folder_id = 7) {
    MetadataJob j;
    j.file.name = name;
    j.file.kind = MediaKind::Photo;
    j.folder_path = dir;
    j.folder_id = folder_id;
    j.is_new = true;
    return j;
  }
  // `n` small files and their jobs.
  std::vector<MetadataJob> files(std::size_t n) {
    std::vector<MetadataJob> jobs;
    for (std::size_t i = 0; i < n; ++i) {
      std::string name = "img" + std::to_string(i) + ".jpg";
      // Sizes cycle from 1 to 50 bytes and are never zero: img0 has 1 byte, img49 has 50, img50
      // has 1 again. A test can thus work out the expected size from the name alone.
      write(name, std::vector<std::uint8_t>(i % 50 + 1, 0xAB));
      jobs.push_back(job(name));
    }
    return jobs;
  }
  static std::vector<std::string> names(const std::vector<MetadataResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.file.name);
    return out;
  }

  fs::path dir;
  HeadReader reader = [](const fs::path& p) { return read_file_limited(p); };
  // Records the head's size as the width, or the read error as the failure.
  HeadParser parser = [](PrefetchedHead h) {
    MetadataResult r;
    r.file = std::move(h.job.file);
    r.open_read_task_ns = h.read_ns;
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&h.head)) {
      FileMetadata m;
      m.width = static_cast<std::uint32_t>(bytes->size());
      r.metadata = m;
    } else {
      r.metadata = Err(std::get<std::string>(h.head));
    }
    return r;
  };
};

TEST_F(Prefetch, EveryJobYieldsOneResultWhateverTheWorkerAndPoolCounts) {
  struct Case {
    std::size_t jobs, io_workers;
    int pool_threads;
  };
  // 300 jobs are more than the head channel holds, so these cases finish only if parsing drains it
  // while reading goes on. Zero workers must still process all 300 jobs, and zero jobs must return
  // an empty result instead of waiting.
  const Case cases[] = {{1, 1, 4},    {1, 32, 4},  {300, 1, 4},  {300, 4, 2},
                        {300, 32, 4}, {300, 0, 4}, {300, 99, 1}, {0, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.jobs) + " jobs, " + std::to_string(c.io_workers) + " workers");
    auto jobs = files(c.jobs);
    std::vector<std::string> expected = names({});
    // The names are copied before the jobs are moved into the pipeline.
    for (const auto& j : jobs) expected.push_back(j.file.name);
    tbb::task_arena pool(c.pool_threads);
    auto results = run_prefetch_pipeline(std::move(jobs), c.io_workers, pool, reader, parser);
    auto got = names(results);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);  // the order depends on timing: compare as multisets
    for (const auto& r : results) {
      ASSERT_TRUE(r.metadata);
      // Drops "img", and stoul stops at the dot: "img137.jpg" gives 137, so the width must be 137
      // % 50 + 1 = 38. A head paired with another job's name would show up here.
      std::size_t i = std::stoul(r.file.name.substr(3));
      EXPECT_EQ(r.metadata->width, i % 50 + 1);
    }
  }
}

// Order can be asserted only here: with a single reader and a single parsing thread, no head can
// overtake another.
TEST_F(Prefetch, OneWorkerAndOneThreadKeepBatchOrder) {
  auto jobs = files(150);
  std::vector<std::string> expected;
  for (const auto& j : jobs) expected.push_back(j.file.name);
  tbb::task_arena pool(1);
  auto results = run_prefetch_pipeline(std::move(jobs), 1, pool, reader, parser);
  EXPECT_EQ(names(results), expected);
}

// With the parse tasks held back, the I/O workers run at most 64 queued heads plus one head each
// ahead of them. A parse task counts a head only after taking it off the channel, so the measured
// lead may exceed that by the heads being taken at that moment, one per task.
TEST_F(Prefetch, HeadsWaitingForParsingAreBounded) {
  constexpr std::size_t kWorkers = 32;
  constexpr std::uint64_t kBound = kHeadChannelCapacity + kWorkers;
  const std::size_t n = 400;
  std::atomic<std::uint64_t> reads{0}, received{0}, max_gap{0};
  HeadReader counting_reader = [&](const fs::path&) -> Result<std::vector<std::uint8_t>, IoError> {
    std::uint64_t done = ++reads;
    // `received` is loaded after `reads` was counted and may already be past `done`. The min turns
    // that into a gap of 0, where a plain unsigned subtraction would wrap: done 5 and received 7
    // give 0.
    std::uint64_t gap = done - std::min(done, received.load());
    std::uint64_t seen = max_gap.load();
    // A failed exchange reloads `seen`, so the loop ends once this gap is stored or another reader
    // has recorded one at least as large.
    while (gap > seen && !max_gap.compare_exchange_weak(seen, gap)) {
    }
    return std::vector<std::uint8_t>{1};
  };
  HeadParser holding_parser = [&](PrefetchedHead h) {
    ++received;
    // Hold until the readers have filled everything the channels allow (or read every job).
    while (reads.load() - received.load() < kBound && reads.load() < n) std::this_thread::yield();
    return parser(std::move(h));
  };
  std::vector<MetadataJob> jobs;
  // No files are written, since the counting reader ignores its path.
  for (std::size_t i = 0; i < n; ++i) jobs.push_back(job("x" + std::to_string(i) + ".jpg"));
  tbb::task_arena pool(4);
  auto results = run_prefetch_pipeline(std::move(jobs), kWorkers, pool, counting_reader, holding_parser);
  EXPECT_EQ(results.size(), n);
  EXPECT_GE(max_gap.load(), kBound);  // the readers did fill the channel
  EXPECT_LE(max_gap.load(), kBound + kParseTaskCount);
}

TEST_F(Prefetch, JpegHeadResultsCarryTheJobAndTheFailures) {
  // A minimal baseline JPEG head: SOI, APP0 (JFIF), SOF0 of 640 x 480, EOI.
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                          0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xC0,
                                          0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0x01, 0x22, 0x00,
                                          0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
  write("good.jpg", jpeg);
  write("tiny.jpg", {0xFF, 0xD8});
  write("png.jpg", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13});
  std::vector<MetadataJob> jobs = {job("good.jpg", 11), job("tiny.jpg"), job("png.jpg"), job("vanished.jpg")};
  // These values differ from what job() sets, so the checks below prove that the job's own fields
  // reach the result. The size 41 is the length of the JPEG array.
  jobs[0].file.content_unchanged = true;
  jobs[0].is_new = false;
  jobs[0].file.size = 41;

  tbb::task_arena pool(4);
  auto results = run_prefetch_pipeline(std::move(jobs), 2, pool);
  ASSERT_EQ(results.size(), 4u);
  // Results arrive in no fixed order, so they are looked up by name. The map points into
  // `results`, which must stay unchanged while it is used.
  std::map<std::string, const MetadataResult*> by_name;
  for (const auto& r : results) by_name[r.file.name] = &r;

  const MetadataResult& good = *by_name.at("good.jpg");
  ASSERT_TRUE(good.metadata) << good.metadata.error();
  EXPECT_EQ(good.metadata->width, 640u);
  EXPECT_EQ(good.metadata->height, 480u);
  EXPECT_EQ(good.folder_id, 11);
  EXPECT_FALSE(good.is_new);
  EXPECT_TRUE(good.content_unchanged);
  EXPECT_EQ(good.file.size, 41u);
  EXPECT_EQ(good.metadata_bytes_read, jpeg.size());
  EXPECT_EQ(good.video_metadata_read_parse_task_ns, 0u);
  EXPECT_EQ(good.folder_text, dir.filename().string());

  for (const char* name : {"tiny.jpg", "png.jpg"}) {
    const MetadataResult& r = *by_name.at(name);
    ASSERT_FALSE(r.metadata) << name;
    EXPECT_EQ(r.metadata.error(), "not a JPEG header") << name;
  }
  const MetadataResult& gone = *by_name.at("vanished.jpg");
  ASSERT_FALSE(gone.metadata);
  // A failed read still yields a result, with the read error's text as its failure and no bytes
  // counted.
  EXPECT_EQ(gone.metadata.error(), IoError::from_errno(ENOENT).text());
  EXPECT_EQ(gone.metadata_bytes_read, 0u);
}

}  // namespace
}  // namespace torvel
