/*
 * Pins down the state of newly constructed scan records and the exact text debug_string produces
 * for StageTimes and Stats, where the expected StageTimes text is reused inside that of Stats.
 */
#include "indexer/scan_model/scan_records.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

TEST(ScanRecords, EnumeratedEntryStartsWithoutHintsOrDuplicateFields) {
  FileEntry entry;
  EXPECT_FALSE(entry.content_unchanged);
  EXPECT_FALSE(entry.recheck_duplicate);
  EXPECT_FALSE(entry.duplicate_source);
  EXPECT_FALSE(entry.duplicate_stamp);
  EXPECT_FALSE(entry.duplicate_source_stamp);
  EXPECT_FALSE(entry.mtime_ns);
  MetadataResult result;
  // A default result counts as a success holding default metadata, whose orientation is 1 rather
  // than 0. The assertion comes first because the next lines dereference it.
  ASSERT_TRUE(result.metadata);
  EXPECT_EQ(*result.metadata, FileMetadata{});
  EXPECT_EQ(result.metadata->orientation, 1);
}

TEST(ScanRecords, DebugFormsListEveryFieldInOrder) {
  StageTimes t;
  t.enumerate_wall_ns = 1;
  t.prefetch_limit_files = 64;
  t.prefetch_limit_bytes = 8388608;
  const std::string stages =
      "StageTimes { enumerate_wall_ns: 1, file_metadata_task_ns: 0, directory_sort_wall_ns: 0, "
      "reconcile_wall_ns: 0, open_read_task_ns: 0, photo_metadata_parse_task_ns: 0, "
      "video_metadata_read_parse_task_ns: 0, embedded_thumb_task_ns: 0, read_compute_wall_ns: 0, "
      "db_batch_write_wall_ns: 0, sidecar_wall_ns: 0, sort_cleanup_wall_ns: 0, "
      "metadata_bytes_read: 0, prefetch_limit_files: 64, prefetch_limit_bytes: 8388608 }";
  EXPECT_EQ(debug_string(t), stages);

  Stats s;
  s.folders = 2;
  s.files = 30;
  s.updated = 4;
  s.removed = 5;
  s.quick_thumbs = 6;
  s.sidecars = 7;
  // The cast comes before the multiplication, which would otherwise wrap in 64 bits. The product,
  // 18446744073709551615 * 10, must print in full.
  s.walk_ms = static_cast<unsigned __int128>(UINT64_MAX) * 10;  // beyond 64 bits
  s.total_ms = 9;
  s.enumeration_source = "walk_fallback";
  s.stages = t;
  EXPECT_EQ(debug_string(s),
            "Stats { folders: 2, files: 30, updated: 4, removed: 5, quick_thumbs: 6, sidecars: 7, "
            "walk_ms: 184467440737095516150, total_ms: 9, enumeration_source: \"walk_fallback\", "
            "fallback_reason: None, stages: " +
                stages + " }");
  // A set reason changes None to Some("..."), with the quotes inside it escaped by backslashes.
  s.fallback_reason = "candidate \"C\" not absolute";
  EXPECT_NE(debug_string(s).find("fallback_reason: Some(\"candidate \\\"C\\\" not absolute\")"),
            std::string::npos);
}

}  // namespace
}  // namespace torvel
