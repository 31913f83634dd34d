// The export of chosen catalogue items into a folder the user picked: every photo becomes a new
// JPEG with its stored edit and rotation applied, optionally limited to a long edge and carrying
// the EXIF block rebuilt from its source; every video goes through export_video with its stored
// trim and rotation. Sources and the catalogue are never changed, and a file appears only under a
// name that did not exist before.
//
// run_export resolves every id up front on one read-only connection (closed before any file is
// written), creates the folder, then exports the items in parallel on the oneTBB pool; after each
// item the progress is sent while the progress lock is held, so `done` rises by one per event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "indexer/thumbnails/video_services.h"
#include "indexer/video/output_name.h"
#include "indexer/video/video_export.h"
#include "library/catalog/render_source.h"
#include "library/core/result.h"

namespace torvel {

struct ExportProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const ExportProgress&, const ExportProgress&) = default;
};

// The answer: items exported, and one text per failure, first the ids that could not be resolved
// (in id order), then the items whose export failed (in item order).
struct ExportResult {
  std::uint64_t exported = 0;
  std::vector<std::string> failures;
};

struct ExportRequest {
  std::filesystem::path library_db;
  std::vector<std::int64_t> ids;
  std::filesystem::path dir;
  std::uint32_t max = 0;     // long-edge limit, 0: full size
  std::int32_t quality = 0;  // JPEG quality clamped to 1..100; given to the video export as it is
};

using VideoExporter = std::function<Result<std::filesystem::path>(
    const std::filesystem::path& folder, const VideoExportItem& item, const VideoExportChoice& choice)>;

// What an export calls beyond the files, filled for the export command by make_export_services
// (app/export/export_command.h).
struct ExportServices {
  // The counts: once for the ids not found when there are any (on the calling thread), then after each copy, under
  // the progress lock, from the pool's threads.
  std::function<void(const ExportProgress&)> progress;
  VideoServices video;         // the frames of HEIF stills, for the renderer
  VideoExporter export_video;  // each video item, called from the pool's threads
};

// The whole export (see the file comment). An id named n times is exported n times, into n files
// of their own, but looked up, rendered or encoded once. Fails, before any file is written and without any
// event, with the database's text when library.db cannot be opened or the query prepared, and with
// the system's text when the folder cannot be created. Blocks for the whole export.
Result<ExportResult> run_export(const ExportRequest& request, const ExportServices& services);

// One resolved item into `dir`: none on success, else its failure text, the file's display name,
// ": " and the error.
std::optional<std::string> export_media_item(const RenderSource& item, const std::filesystem::path& dir,
                                             std::uint32_t max, std::int32_t quality,
                                             const ExportServices& services);

// `copies` (at least 1) exports of one resolved item into `dir`, each a file of its own under the
// next free name: the photo is rendered and encoded, or the video exported, once, and the further
// copies are its bytes again. `copy_done` is called after each copy, in order, with none or the
// copy's failure text (a failed render or video export fails every copy with its text).
void export_media_copies(const RenderSource& item, std::uint64_t copies, const std::filesystem::path& dir,
                         std::uint32_t max, std::int32_t quality, const ExportServices& services,
                         const std::function<void(std::optional<std::string>)>& copy_done);

// Writes `bytes` to a free "{stem}.jpg" name for `source` in `dir`: into a temporary file in `dir`
// first (`staging` says which, output_name.h), flushed, then linked to the first free name, never
// replacing a file. The name appears
// only with every byte behind it; a failure leaves neither the name nor the temporary. Fails with
// the system's text, or "no free name".
// With a cursor the name search goes on from it (output_name.h).
Status<> write_export_file(const std::filesystem::path& dir, const std::filesystem::path& source,
                           const std::vector<std::uint8_t>& bytes,
                           ExportStaging staging = ExportStaging::unnamed_first, NameCursor* cursor = nullptr);

// Copies the finished export `from` to a free "{stem}.{extension}" name for `source` in `dir`, the
// way write_export_file writes bytes (staged, then named, never replacing a file).
Status<> copy_export_file(const std::filesystem::path& dir, const std::filesystem::path& source,
                          const std::filesystem::path& from, const std::string& extension, NameCursor* cursor);

}  // namespace torvel
