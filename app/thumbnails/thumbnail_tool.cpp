// The --thumbnails mode of torvel-invoke; see thumbnail_tool.h.
#include "app/thumbnails/thumbnail_tool.h"

#include <cstdio>

#include "app/thumbnails/thumbnail_service.h"
#include "app/thumbnails/video_services.h"
#include "indexer/scan_store/folder_rows.h"
#include "indexer/thumbnails/thumbnail_batch_run.h"
#include "indexer/video/ffmpeg_location.h"
#include "library/core/json_writer.h"
#include "library/db/library_paths.h"

namespace torvel {

int run_thumbnails_tool(const std::filesystem::path& library_dir,
                        const std::function<void(const std::string&)>& write_line) {
  // Videos and HEIF stills take the ffmpeg road of the hooks the run's builder is made with.
  // Without ffmpeg those files are simply not queued.
  if (auto notice = ffmpeg_notice(find_ffmpeg())) std::fputs(notice->c_str(), stderr);
  auto run = make_missing_thumbnails(
      library_paths(library_dir),
      [&](const std::string& name, const std::string& json) {
        if (name != "thumbs-ready") return;
        JsonWriter w;
        w.begin_object().key("event").value(name).key("payload").raw(json).end_object();
        write_line(w.take());
      },
      application_video_services(),
      [](const std::filesystem::path& path, const std::string& reason) {
        std::fprintf(stderr, "[thumbs] no thumbnail for %s: %s\n", path_diagnostic_text(path).c_str(),
                     reason.c_str());
      });
  if (!run) {
    JsonWriter w;
    w.begin_object().key("error").value(run.error()).end_object();
    write_line(w.take());
    return 2;
  }
  write_line(thumbnail_run_summary_json(*run));
  return 0;
}

}  // namespace torvel
