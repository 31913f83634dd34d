// The previews of the editor's effects panel: one small JPEG per variant of the current edit. The
// photo is read, decoded and brought through the geometric steps, glow and sharpen once, for the
// first candidate; every candidate then adds only its own tone curves, colour matrix and focus on
// a copy. The candidates are rendered as they arrive (not sanitized). Nothing is written anywhere.
// Blocking: runs on the caller's thread (the blocking pool), the kernels on the oneTBB pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "indexer/edit/edit.h"
#include "indexer/imaging/image_types.h"
#include "indexer/thumbnails/video_services.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

// One picture per candidate, in order: the first candidate's render_edit_base (its crop, spots,
// straighten, sharpen and glow hold for all), then each candidate's tone and matrix and, when it
// has one, its focus with the shared blur scale. An empty list reads no file. Fails with the
// renderer's error.
Result<std::vector<Rgb8Image>, ImageError> render_effect_candidates(const std::filesystem::path& path,
                                                                    const std::vector<Edit>& candidates,
                                                                    std::uint32_t max, const VideoServices& video);

// The previews of photo `id` as JPEG files (quality 80), one per candidate in order. The photo is
// looked up first, so an unknown id fails even with no candidates: the translated
// "indexer.photo_missing". Other failures, as "text: cause": the database's, the renderer's, the
// first failing encoding's (no partial answer).
Result<std::vector<std::vector<std::uint8_t>>> render_effect_previews(const LibraryPaths& paths, std::int64_t id,
                                                                      const std::vector<Edit>& candidates,
                                                                      std::uint32_t max,
                                                                      const VideoServices& video);

}  // namespace torvel
