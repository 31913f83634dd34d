// The export's steps. run_export keeps the order below: every catalogue read happens before the
// folder is created and the connection is closed before any file is written; the progress event
// of unresolved ids goes out before the first item starts.
#include "indexer/export/export_run.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "indexer/edit/edit.h"
#include "indexer/edit_render/edit_render.h"
#include "indexer/export/exif_rebuild.h"
#include "indexer/export/print_rendition.h"
#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/core/utf8.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

constexpr const char* kExportItemSql =
    "SELECT f.path, m.filename, m.edit, m.rotate, m.kind, m.width, m.height FROM media m\n"
    "             JOIN folder f ON f.id = m.folder_id WHERE m.id = ?1";

std::string missing_text(std::int64_t id) {
  return translate_message(current_locale(), "indexer.export_media_missing", {{"id", std::to_string(id)}});
}

// Resolves every id in order; the ones without a usable row become failure texts.
Status<> resolve_items(const ExportRequest& request, std::vector<RenderSource>& items,
                       std::vector<std::string>& missing) {
  auto conn = open_library_db_readonly(request.library_db);
  if (!conn) return Err(conn.error().text());
  auto stmt = conn->prepare(kExportItemSql);
  if (!stmt) return Err(stmt.error().text());
  for (std::int64_t id : request.ids) {
    stmt->reset();
    std::optional<RenderSource> item;
    if (stmt->bind_int64(1, id)) {
      auto row = stmt->step();
      if (row && *row) {
        if (auto source = read_render_source(*stmt)) item = std::move(*source);
      }
    }
    if (item) {
      items.push_back(std::move(*item));
    } else {
      missing.push_back(missing_text(id));
    }
  }
  return Ok();
}

Status<> export_photo(const RenderSource& item, const Edit& edit, const std::filesystem::path& dir,
                      std::uint32_t max, std::int32_t quality, const VideoHooks& video) {
  auto rendered = render_edit(item.path, edit, max, video);
  if (!rendered) return Err(rendered.error().describe());
  const Rgb8Image image = apply_exif_orientation(std::move(*rendered), rotation_orientation(item.rotate));
  auto jpeg = encode_jpeg(image, std::clamp<std::int32_t>(quality, 1, 100));
  if (!jpeg) return Err(jpeg.error().describe());
  return write_export_file(dir, item.path, rebuild_exif_app1(std::move(*jpeg), item.path, image.width, image.height));
}

}  // namespace

std::optional<std::string> export_media_item(const RenderSource& item, const std::filesystem::path& dir,
                                              std::uint32_t max, std::int32_t quality,
                                              const ExportServices& services) {
  const std::string name = lossy_utf8(item.path.filename().native());
  Edit edit;
  if (item.edit) {
    // An edit that no longer reads exports the photo as it is, with its rotation.
    if (auto read = edit_params_from_json(*item.edit)) edit = std::move(*read);
  }
  if (item.kind == 1) {
    const VideoExportItem video{item.path, std::move(edit), item.rotate, item.width, item.height};
    auto out = services.export_video(dir, video, VideoExportChoice{max, quality});
    if (!out) return name + ": " + out.error();
    return std::nullopt;
  }
  if (auto done = export_photo(item, edit, dir, max, quality, services.video); !done) {
    return name + ": " + done.error();
  }
  return std::nullopt;
}

Result<ExportResult> run_export(const ExportRequest& request, const ExportServices& services) {
  std::vector<RenderSource> items;
  ExportResult result;
  if (auto resolved = resolve_items(request, items, result.failures); !resolved) {
    return Err(std::move(resolved.error()));
  }
  std::error_code ec;
  std::filesystem::create_directories(request.dir, ec);
  if (ec) return Err(ec.message());

  ExportProgress progress{result.failures.size(), request.ids.size(), result.failures.size()};
  std::mutex progress_lock;
  if (progress.done > 0 && services.progress) services.progress(progress);

  std::vector<std::optional<std::string>> outcomes(items.size());
  tbb::parallel_for(std::size_t{0}, items.size(), [&](std::size_t i) {
    outcomes[i] = export_media_item(items[i], request.dir, request.max, request.quality, services);
    std::lock_guard<std::mutex> lock(progress_lock);
    ++progress.done;
    if (outcomes[i]) ++progress.failed;
    if (services.progress) services.progress(progress);
  });
  for (std::optional<std::string>& outcome : outcomes) {
    if (outcome) result.failures.push_back(std::move(*outcome));
  }
  result.exported = request.ids.size() - result.failures.size();
  return result;
}

}  // namespace torvel
