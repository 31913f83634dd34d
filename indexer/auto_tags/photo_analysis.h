// The analysis of one photo for the scan: checks that the file is still the version the library
// recorded, obtains its image embedding (the stored one of the same model, or a new one from the
// worker, asked with a small JPEG preview), scores the concepts, saves embedding and suggestions,
// and refreshes the photo's folder sidecar. The file's size and modification time are read three
// times (before, after the embedding, and under the save lock) and must never change.
//
// A failure of one photo is a plain text; the scan records it and goes on with the next photo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/auto_tags/auto_tag_runtime.h"
#include "indexer/auto_tags/python_worker.h"
#include "library/auto_tags/concept_catalogue.h"
#include "library/auto_tags/tag_candidates.h"
#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

// The longest edge, in pixels, of the preview the worker is given.
inline constexpr std::uint32_t kAutoTagPreviewEdge = 768;

// A file's size and modification time (nanoseconds since 1970).
struct PhotoStamp {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const PhotoStamp&, const PhotoStamp&) = default;
};

// The file's stamp, following links. Failures: "photo_file_open_failed: <error>",
// "photo_mtime_read_failed" (before 1970), "photo_file_size_overflow",
// "photo_mtime_out_of_range".
Result<PhotoStamp> photo_file_stamp(const std::filesystem::path& path);

// The text of a path or file name: its bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string path_to_utf8_string(const std::filesystem::path& path);

// The file name shown for a photo: the last component of its path, or the whole path when it has
// none, as path_to_utf8_string.
std::string photo_display_name(const std::filesystem::path& path);

// What a scan run gives every analysis: its read-write connection, the catalogue, the scan-mode
// worker's request writer and message receiver, the run's preview file and the normalised concept
// embeddings, in the order of the catalogue's automatic concepts.
struct AnalysisContext {
  Connection& conn;
  const AutoTagCatalogue& catalogue;
  RequestWriter& requests;
  Receiver<std::string>& messages;
  std::filesystem::path preview_file;
  const std::vector<std::vector<float>>& concept_embeddings;
};

// Analyses one photo: success, or the failure text. Sets the status's current file and message as
// it starts; a folder sidecar that cannot be written counts a sidecar warning and sets the message
// but does not fail the photo. Holds auto_tag_save_lock, then the library writer lock, around the
// save; the writer lock is released before the sidecar is written.
Status<> analyze_auto_tag_photo(AutoTagRuntime& tags, AnalysisContext& run, const ScanCandidate& photo);

}  // namespace torvel
