// The one place the video services (indexer/thumbnails/video_services.h) are filled: the video
// module's ffmpeg road for every part of the program that makes frames or sprites, the thumbnail
// builder, the preview, edit and print renderers, the export, the schemes and the previews of the
// face run and the automatic tagging.
#pragma once

#include "indexer/thumbnails/video_services.h"

namespace torvel {

// The process's own ffmpeg road (default_ffmpeg_env, the once-only ffmpeg lookup, the process-wide
// failed-sprite memo) as video services, every member set. Made on the first call; any thread.
const VideoServices& application_video_services();

}  // namespace torvel
