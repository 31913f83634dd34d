// The export's steps. run_export keeps the order below: every catalogue read happens before the
// folder is created and the connection is closed before any file is written; the progress event
// of unresolved ids goes out before the first item starts.
#include "indexer/export/export_run.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "indexer/edit/edit.h"
#include "indexer/edit_render/edit_render.h"
#include "indexer/export/exif_rebuild.h"
#include "indexer/export/print_rendition.h"
#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/core/id_lists.h"
#include "library/core/utf8.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

std::string missing_text(std::int64_t id) {
  return translate_message(current_locale(), "indexer.export_media_missing", {{"id", std::to_string(id)}});
}

// One resolved id with the number of times the request names it.
struct CountedItem {
  RenderSource source;
  std::uint64_t copies = 0;
};

// What the lookup found for each distinct id: its item, or (for an id without a usable row) its
// failure text.
struct Resolved {
  std::vector<CountedItem> items;  // in the order of the ids' first mentions
  std::unordered_map<std::int64_t, std::size_t> item_of;
  std::unordered_map<std::int64_t, std::string> missing;
};

// Looks every distinct id up once.
Status<> resolve_items(const ExportRequest& request, Resolved& resolved) {
  auto conn = open_library_db_readonly(request.library_db);
  if (!conn) return Err(conn.error().text());
  auto reader = RenderSourceReader::prepare(*conn);
  if (!reader) return Err(reader.error().text());
  for (const IdCount& entry : counted_ids(request.ids)) {
    std::optional<RenderSource> item = reader->read(entry.id);
    if (item) {
      resolved.item_of.emplace(entry.id, resolved.items.size());
      resolved.items.push_back({std::move(*item), entry.count});
    } else {
      resolved.missing.emplace(entry.id, missing_text(entry.id));
    }
  }
  return Ok();
}

std::string extension_of(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return extension;
}

// The bytes of the exported photo.
Result<std::vector<std::uint8_t>> render_photo(const RenderSource& item, const Edit& edit, std::uint32_t max,
                                               std::int32_t quality, const VideoServices& video) {
  auto rendered = render_edit(item.path, edit, max, video);
  if (!rendered) return Err(rendered.error().describe());
  const Rgb8Image image = apply_exif_orientation(std::move(*rendered), rotation_orientation(item.rotate));
  auto jpeg = encode_jpeg(image, std::clamp<std::int32_t>(quality, 1, 100));
  if (!jpeg) return Err(jpeg.error().describe());
  return rebuild_exif_app1(std::move(*jpeg), item.path, image.width, image.height);
}

}  // namespace

std::optional<std::string> export_media_item(const RenderSource& item, const std::filesystem::path& dir,
                                             std::uint32_t max, std::int32_t quality,
                                             const ExportServices& services) {
  std::optional<std::string> outcome;
  export_media_copies(item, 1, dir, max, quality, services,
                      [&outcome](std::optional<std::string> failure) { outcome = std::move(failure); });
  return outcome;
}

void export_media_copies(const RenderSource& item, std::uint64_t copies, const std::filesystem::path& dir,
                         std::uint32_t max, std::int32_t quality, const ExportServices& services,
                         const std::function<void(std::optional<std::string>)>& copy_done) {
  const std::string name = lossy_utf8(item.path.filename().native());
  auto failure = [&name](const std::string& error) { return std::optional<std::string>(name + ": " + error); };
  Edit edit;
  if (item.edit) {
    // An edit that no longer reads exports the photo as it is, with its rotation.
    if (auto read = edit_params_from_json(*item.edit)) edit = std::move(*read);
  }
  // The further copies search their names from where the one before them found its own.
  NameCursor cursor;
  std::uint64_t done = 0;
  if (item.kind == 1) {
    const VideoExportItem video{item.path, std::move(edit), item.rotate, item.width, item.height};
    auto out = services.export_video(dir, video, VideoExportChoice{max, quality});
    if (!out) {
      for (; done < copies; ++done) copy_done(failure(out.error()));
      return;
    }
    copy_done(std::nullopt);
    for (++done; done < copies; ++done) {
      auto copied = copy_export_file(dir, item.path, *out, extension_of(*out), &cursor);
      copy_done(copied ? std::nullopt : failure(copied.error()));
    }
    return;
  }
  auto bytes = render_photo(item, edit, max, quality, services.video);
  for (; done < copies; ++done) {
    if (!bytes) {
      copy_done(failure(bytes.error()));
      continue;
    }
    auto written = write_export_file(dir, item.path, *bytes, ExportStaging::unnamed_first, &cursor);
    copy_done(written ? std::nullopt : failure(written.error()));
  }
}

Result<ExportResult> run_export(const ExportRequest& request, const ExportServices& services) {
  Resolved resolved;
  if (auto looked_up = resolve_items(request, resolved); !looked_up) return Err(std::move(looked_up.error()));
  std::error_code ec;
  std::filesystem::create_directories(request.dir, ec);
  if (ec) return Err(ec.message());

  ExportResult result;
  for (std::int64_t id : request.ids) {
    if (auto it = resolved.missing.find(id); it != resolved.missing.end()) result.failures.push_back(it->second);
  }
  ExportProgress progress{result.failures.size(), request.ids.size(), result.failures.size()};
  std::mutex progress_lock;
  if (progress.done > 0 && services.progress) services.progress(progress);

  // The failed copies of each item, by copy number.
  std::vector<std::vector<std::pair<std::uint64_t, std::string>>> failed(resolved.items.size());
  tbb::parallel_for(std::size_t{0}, resolved.items.size(), [&](std::size_t i) {
    std::uint64_t copy = 0;
    export_media_copies(resolved.items[i].source, resolved.items[i].copies, request.dir, request.max,
                        request.quality, services, [&](std::optional<std::string> outcome) {
                          const bool copy_failed = outcome.has_value();
                          if (copy_failed) failed[i].emplace_back(copy, std::move(*outcome));
                          ++copy;
                          std::lock_guard<std::mutex> lock(progress_lock);
                          ++progress.done;
                          if (copy_failed) ++progress.failed;
                          if (services.progress) services.progress(progress);
                        });
  });
  // The items' failures in the order of the ids, the n-th mention of an id being its n-th copy.
  std::vector<std::uint64_t> mentioned(resolved.items.size(), 0);
  std::vector<std::size_t> next_failure(resolved.items.size(), 0);
  for (std::int64_t id : request.ids) {
    const auto it = resolved.item_of.find(id);
    if (it == resolved.item_of.end()) continue;
    const std::size_t i = it->second;
    const std::uint64_t copy = mentioned[i]++;
    if (next_failure[i] < failed[i].size() && failed[i][next_failure[i]].first == copy) {
      result.failures.push_back(std::move(failed[i][next_failure[i]++].second));
    }
  }
  result.exported = request.ids.size() - result.failures.size();
  return result;
}

}  // namespace torvel
