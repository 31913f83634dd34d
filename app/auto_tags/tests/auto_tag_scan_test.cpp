// The tagging scan and the analysis of each photo, against the fake worker on real JPEG photos.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app/auto_tags/auto_tag_commands.h"
#include "app/auto_tags/auto_tag_scan.h"
#include "app/auto_tags/tests/scan_fixture.h"
#include "indexer/auto_tags/setup_failure.h"
#include "library/i18n/i18n.h"

namespace torvel::testing {
namespace {

using AutoTagScan = ScanFixture;

TEST_F(AutoTagScan, GivesEachPhotoItsSeededConceptOnceAndSkipsWhatIsNotAPhotoOrIsDone) {
  const auto [dog, dog_prompt] = automatic_concept(10);
  const auto [sea, sea_prompt] = automatic_concept(2000);
  const std::int64_t a = add_photo("a.jpg", 64, 48, dog_prompt);
  const std::int64_t b = add_photo("b.jpg", 1600, 1000, sea_prompt);  // previewed at 768 x 480
  const std::int64_t plain = add_photo("c.jpg", 50, 40);              // nothing reaches the threshold
  const std::int64_t video = add_photo("v.jpg", 30, 30, "", 1, 1);
  const std::int64_t unmanaged = add_photo("u.jpg", 31, 31, "", 2);
  const std::int64_t duplicate = add_photo("d.jpg", 32, 32);
  exec("UPDATE media SET duplicate_of = " + std::to_string(a) + " WHERE id = " + std::to_string(duplicate));

  const AutoTagRunStatus first = scan({b, a, a, video, unmanaged, duplicate, 999, plain, b});
  EXPECT_EQ(first.total, 3u);
  EXPECT_EQ(first.done, 3u);
  EXPECT_EQ(first.failed, 0u);
  EXPECT_FALSE(first.running);
  EXPECT_EQ(first.message, status_text("autoTags.scanComplete"));
  EXPECT_EQ(first.device, "fake-cpu");
  EXPECT_EQ(tags_of(a), std::vector<std::string>{dog + ":suggested:1.00"});
  EXPECT_EQ(tags_of(b), std::vector<std::string>{sea + ":suggested:1.00"});
  EXPECT_EQ(tags_of(plain), std::vector<std::string>{});
  EXPECT_EQ(scan_row(plain), "complete");
  for (std::int64_t skipped : {video, unmanaged, duplicate}) EXPECT_EQ(scan_row(skipped), "");
  const std::string sizes = read_text(beside_worker("images.log"));
  EXPECT_NE(sizes.find("768x480\n"), std::string::npos) << sizes;
  EXPECT_EQ(lines_of("images.log"), 3u);
  EXPECT_FALSE(slot_pid());
  EXPECT_TRUE(fs::is_empty(files().dir / "working"));

  // The labels request carries the whole vocabulary and where the cache lies.
  const std::string requests = read_text(beside_worker("requests.log"));
  const auto labels = nlohmann::json::parse(requests.substr(0, requests.find('\n')));
  EXPECT_EQ(labels["labels"].size(), automatic_concepts(**auto_tag_catalogue()).size());
  EXPECT_EQ(labels["vocab_rev"], 6);
  EXPECT_EQ(labels["vocab_hash"], auto_tag_vocab_hash());
  EXPECT_EQ(labels["prompt_version"], "ja-photo-classification-v1");
  EXPECT_EQ(labels["cache_path"], (files().dir / "text-embeddings.bin").string());

  // Everything is done now: no worker starts.
  const std::size_t requests_before = lines_of("requests.log");
  const AutoTagRunStatus again = scan({a, b, plain});
  EXPECT_EQ(again.total, 3u);
  EXPECT_EQ(again.done, 3u);
  EXPECT_EQ(again.message, status_text("autoTags.scanComplete"));
  EXPECT_EQ(lines_of("requests.log"), requests_before);
}

TEST_F(AutoTagScan, AStoredEmbeddingOfTheModelIsRescoredWithoutTheWorker) {
  const auto [dog, dog_prompt] = automatic_concept(10);
  const std::int64_t a = add_photo("a.jpg", 64, 48, dog_prompt);
  scan({a});
  ASSERT_EQ(tags_of(a), std::vector<std::string>{dog + ":suggested:1.00"});
  exec("UPDATE auto_tag_scan SET vocab_rev = 5");
  const std::size_t images = lines_of("images.log");
  const AutoTagRunStatus rescored = scan({a});
  EXPECT_EQ(rescored.failed, 0u);
  EXPECT_EQ(lines_of("images.log"), images);
  auto st = conn_->prepare("SELECT vocab_rev FROM auto_tag_scan");
  ASSERT_TRUE(st && st->step().value_or(false));
  EXPECT_EQ(st->column_int64(0).value_or(0), 6);
  EXPECT_EQ(tags_of(a), std::vector<std::string>{dog + ":suggested:1.00"});
}

// A photo whose library record differs from its file, with the time kept to the second or to the
// nanosecond: 12.345 s past the second matches a whole-second record only.
TEST_F(AutoTagScan, TheFileMustBeTheVersionTheLibraryRecorded) {
  const std::int64_t whole = add_photo("w.jpg", 40, 30, "", 1, 0, true);
  const std::int64_t precise = add_photo("p.jpg", 41, 30);
  const std::int64_t resized = add_photo("r.jpg", 42, 30);
  for (const fs::path name : {"w.jpg", "p.jpg"}) {
    const struct timespec times[2] = {{1'700'000'012, 345'000'000}, {1'700'000'012, 345'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (photos_ / name).c_str(), times, 0), 0);
  }
  exec(
      "UPDATE media SET mtime = 1700000012, mtime_ns = CASE WHEN mtime_ns IS NULL THEN NULL ELSE 1700000012000000000 "
      "END WHERE id IN (" +
      std::to_string(whole) + "," + std::to_string(precise) + ")");
  exec("UPDATE media SET size = size + 1 WHERE id = " + std::to_string(resized));
  const AutoTagRunStatus status = scan({whole, precise, resized});
  EXPECT_EQ(scan_row(whole), "complete");
  EXPECT_EQ(scan_row(precise), "error:source_file_changed_after_indexing");
  EXPECT_EQ(scan_row(resized), "error:source_file_changed_after_indexing");
  EXPECT_EQ(status.failed, 2u);
  EXPECT_EQ(status.done, 3u);
  EXPECT_EQ(status.message, status_text("autoTags.scanFailures", {{"count", "2"}}));
}

// A stop or the shutdown while a photo waits for its embedding: the worker is killed under the
// request, and whatever failure the wait then ends with is the stop's, not the photo's: the photo
// gets no error row and is not counted.
TEST_F(AutoTagScan, AStopDuringAPhotoNeitherRecordsNorCountsIt) {
  const struct {
    const char* name;
    void (*stop)(AutoTagState&);
  } cases[] = {
      {"stop command", [](AutoTagState& tags) { stop_auto_tag_scan(tags); }},
      {"shutdown",
       [](AutoTagState& tags) {
         request_auto_tag_stop(tags);
         auto slot = tags.python_worker.lock_ignoring_poison();
         kill_python_worker_tree(*slot);
       }},
  };
  const std::int64_t a = add_photo("a.jpg", 64, 48);
  const std::int64_t b = add_photo("b.jpg", 65, 48);
  const std::int64_t c = add_photo("c.jpg", 66, 48);
  behaviour_["on"] = {{"image", "hang"}};
  behaviour_["after"] = {{"image", 1}};
  for (const auto& stop : cases) {
    tags_->stop_requested.store(false);
    tags_->control.lock_ignoring_poison()->shutdown_requested = false;
    exec("DELETE FROM auto_tag_scan");
    fs::remove(beside_worker("requests.log"));
    AutoTagRunStatus status;
    std::thread scanning([&] { status = scan({a, b, c}); });
    // The second photo's request is the one the worker never answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lines_of("requests.log") < 3 && std::chrono::steady_clock::now() < deadline)  // labels, a, b
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.stop(*tags_);
    scanning.join();
    EXPECT_EQ(status.message, status_text("autoTags.scanStopped")) << stop.name;
    EXPECT_EQ(status.failed, 0u) << stop.name;
    EXPECT_EQ(status.done, 1u) << stop.name;
    EXPECT_EQ(scan_row(a), "complete") << stop.name;
    EXPECT_EQ(scan_row(b), "") << stop.name;
    EXPECT_EQ(scan_row(c), "") << stop.name;
    EXPECT_FALSE(slot_pid()) << stop.name;
  }
}

// Worker faults and refusals: where the run ends before the photos, the whole run fails with the
// text's message; where one photo's exchange fails, that photo gets an error row and the others go
// on; where the worker stopped answering, the photos fail and then the run, its worker gone without
// an exit. Each ends with no worker left.
struct FaultCase {
  const char* name;
  nlohmann::json behaviour;
  const char* run_failure;    // the failure of the whole run, or empty
  const char* photo_failure;  // the error row of the first photo, or empty
};

class AutoTagScanFaults : public ScanFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AutoTagScanFaults, EndsWithItsFailureAndNoWorkerLeft) {
  const FaultCase& c = GetParam();
  behaviour_.update(c.behaviour);
  // The worker that hangs meets a short reply limit; its labels come from a cache made beforehand,
  // so that only the hang can reach the limit.
  if (std::string(c.photo_failure) == "model_response_timeout_5m") {
    ASSERT_TRUE(make_shared_cache(dir_.path()));
    tags_->limits.reply = std::chrono::seconds(3);
  }
  const std::int64_t a = add_photo("a.jpg", 64, 48);
  const std::int64_t b = add_photo("b.jpg", 65, 48);
  const AutoTagRunStatus status = scan({a, b});
  const std::string run_failure = c.run_failure;
  if (!run_failure.empty()) {
    const bool names_log = run_failure.ends_with("Log: ");
    EXPECT_EQ(status.message, setup_failure_message(run_failure + (names_log ? files().worker_log.string() : "")));
  }
  if (*c.photo_failure) {
    EXPECT_EQ(scan_row(a), std::string("error:") + c.photo_failure);
    EXPECT_EQ(status.failed, scan_row(b) == "complete" ? 1u : 2u);
    EXPECT_EQ(status.done, 2u);
    if (run_failure.empty()) {
      EXPECT_EQ(status.message, status_text("autoTags.scanFailures", {{"count", std::to_string(status.failed)}}));
    }
  } else {
    EXPECT_EQ(status.failed, 1u);
    if (run_failure.starts_with("python_worker_shutdown_timeout")) {
      EXPECT_EQ(scan_row(a), "complete");  // the results came before the worker failed to exit
    } else {
      EXPECT_EQ(scan_row(a), "");
    }
  }
  EXPECT_FALSE(slot_pid());
  EXPECT_FALSE(worker_pids().empty());
  for (pid_t pid : worker_pids()) EXPECT_TRUE(gone_soon(pid)) << pid;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AutoTagScanFaults,
    ::testing::Values(
        FaultCase{"CrashAtStart", {{"crash_at_start", 3}}, "python_worker_unexpected_exit", ""},
        FaultCase{"OtherRevision", {{"revision", "0000"}}, "model_startup_check_failed", ""},
        FaultCase{"ShortTextVectors", {{"dimensions", 767}}, "tag_candidate_embedding_dimension_invalid", ""},
        FaultCase{"InlineShortTextVectors",
                  {{"dimensions", 767}, {"labels_reply", "inline"}},
                  "tag_candidate_embedding_dimension_invalid",
                  ""},
        FaultCase{"CacheOfAnotherKey",
                  {{"claimed_cache_key", "another"}},
                  "text_embedding_cache_key_or_dimension_mismatch",
                  ""},
        FaultCase{"LabelsGarbage", {{"on", {{"labels", "garbage"}}}}, "python_worker_invalid_json_response", ""},
        FaultCase{"NoExitAfterShutdown",
                  {{"on", {{"shutdown", "no_exit"}}}},
                  "python_worker_shutdown_timeout. Log: ",
                  ""},
        FaultCase{"ImageCrash", {{"on", {{"image", "crash"}}}}, "", "python_worker_unexpected_exit"},
        FaultCase{"ImageGarbage", {{"on", {{"image", "garbage"}}}}, "", "python_worker_invalid_json_response"},
        FaultCase{"ImageHang",
                  {{"on", {{"image", "hang"}}}, {"grandchild", true}},
                  "python_worker_shutdown_timeout. Log: ",
                  "model_response_timeout_5m"},
        FaultCase{"ShortImageVector",
                  {{"image_dimensions", 767}},
                  "",
                  "tag_candidate_selection_failed: Query is not read-only"},
        FaultCase{"OutOfMemory",
                  {{"on", {{"image", "error_reply"}}}, {"error_message", "CUDA out of memory. Tried to allocate"}},
                  "",
                  "auto-tag-error:memory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvel::testing
