// Names of the video progress phases.
#include "indexer/thumbnails/video_progress.h"

namespace torvel {

// Maps each progress phase to the fixed text that names it.
const char* video_phase_name(VideoThumbnailPhase phase) {
  switch (phase) {
    case VideoThumbnailPhase::Generating: return "generating";
    case VideoThumbnailPhase::PreviewReady: return "previewReady";
    case VideoThumbnailPhase::Failed: return "failed";
    case VideoThumbnailPhase::Stored: return "stored";
  }
  // Reached only by a value outside the four enumerators, such as a cast 4.
  return "generating";
}

}  // namespace torvel
