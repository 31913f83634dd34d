// The machine-made records a sidecar entry can carry, so that they travel with the photo: the
// face scan of one file version (`face_scan`) and its automatic tags (`auto_tags`). This file holds
// the records, their decoding (each record is given either as an object with named members or as an
// array of its fields in declaration order), the two folder readers the scan's import uses and the
// two Strict-mode writers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "indexer/sidecar/sidecar_store.h"
#include "library/catalog/folder_root.h"

namespace torvel {

// Fields in declaration order (the order of the array form).
struct FaceRecord {
  std::optional<std::string> person_key;
  std::optional<std::string> name;
  float bbox[4] = {0, 0, 0, 0};  // x, y, w, h as fractions of the analysed picture
  std::vector<float> embedding;
  bool ignored = false;

  friend bool operator==(const FaceRecord&, const FaceRecord&) = default;
};

struct FaceScan {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint32_t model_rev = 0;
  std::vector<FaceRecord> faces;

  friend bool operator==(const FaceScan&, const FaceScan&) = default;
};

enum class ReviewStatus : std::uint8_t { Suggested = 0, Accepted = 1, Rejected = 2 };

// "suggested", "accepted" or "rejected".
std::string_view review_status_word(ReviewStatus status);

struct ReviewTag {
  std::string concept_id;
  float score = 0;
  ReviewStatus status = ReviewStatus::Suggested;

  friend bool operator==(const ReviewTag&, const ReviewTag&) = default;
};

struct AutoTagSnapshot {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string model_key;
  std::int64_t vocab_rev = 0;
  std::vector<ReviewTag> tags;

  friend bool operator==(const AutoTagSnapshot&, const AutoTagSnapshot&) = default;
};

// Decoding of one record value; the error describes the first field that failed.
Result<FaceScan> decode_face_scan(const nlohmann::json& value);
Result<AutoTagSnapshot> decode_auto_tag_snapshot(const nlohmann::json& value);

// The written forms: objects with every member present (absent texts as null), 32-bit floats
// widened exactly to doubles. A face or tag holding a value that is not finite has no form that
// reads back and is left out.
nlohmann::json face_scan_json(const FaceScan& scan);
nlohmann::json auto_tag_snapshot_json(const AutoTagSnapshot& snapshot);

// (file name, record) pairs of the folder's sidecar in ascending byte order of the names. Neither
// takes a lock. A sidecar the face reader cannot read gives an empty list; the tag reader gives an
// empty list only for a missing file and fails with the I/O error otherwise. Both fail with the
// localised "sidecar.corrupt_json" for text that is not JSON, and with "sidecar.invalid_face_data"
// or "sidecar.invalid_auto_tag_data" when any one record does not decode (the cause names it).
Result<std::vector<std::pair<std::string, FaceScan>>, SidecarError> read_sidecar_face_scans(
    std::string_view folder);
Result<std::vector<std::pair<std::string, AutoTagSnapshot>>, SidecarError> read_sidecar_auto_tags(
    std::string_view folder);

// Sets each named file's `face_scan` (or `auto_tags`) to its pair's record, in Strict mode: an entry
// that is not an object fails the whole call and nothing is written; empty entries stay; the
// sidecar is always written, also for no pairs. For a name given twice the last pair remains.
Result<std::optional<std::int64_t>, SidecarError> write_sidecar_face_scan(
    std::string_view folder, std::span<const std::pair<std::string, FaceScan>> scans,
    std::string_view root = kFilesystemRoot);
// Each write starts at `root` and follows no link below it (folder_root.h).
Result<std::optional<std::int64_t>, SidecarError> write_sidecar_auto_tags(
    std::string_view folder, std::span<const std::pair<std::string, AutoTagSnapshot>> snapshots,
    std::string_view root = kFilesystemRoot);

}  // namespace torvel
