// The --thumbnails mode of torvel-invoke; see thumbnail_tool.h.
#include "app/thumbnail_tool.h"

#include <cstdio>

#include "indexer/thumbs/thumbnail_batch_run.h"
#include "indexer/video/ffmpeg_location.h"
#include "indexer/video/video_hooks_install.h"
#include "library/core/json_writer.h"
#include "library/db/library_paths.h"

namespace torvel {

int run_thumbnails_tool(const std::filesystem::path& library_dir,
                        const std::function<void(const std::string&)>& write_line) {
  // Videos and HEIF stills take the ffmpeg road of the hooks; they must be in place before the
  // run's workers start. Without ffmpeg those files are simply not queued.
  install_video_hooks();
  if (!ffmpeg_path()) std::fputs("[thumbs] ffmpeg not found: HEIC and video thumbnails are skipped\n", stderr);
  auto run = make_missing_thumbnails(library_paths(library_dir), [&](const std::string& name, const std::string& json) {
    if (name != "thumbs-ready") return;
    std::string line = "{\"event\":";
    append_json_string(line, name);
    line += ",\"payload\":" + json + "}";
    write_line(line);
  });
  if (!run) {
    std::string line = "{\"error\":";
    append_json_string(line, run.error());
    write_line(line + "}");
    return 2;
  }
  write_line(thumbnail_run_summary_json(*run));
  return 0;
}

}  // namespace torvel
