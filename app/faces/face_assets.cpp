/*
 * Works out which files a face run loads and whether they are in place. face_asset_paths only
 * builds paths and reports no missing file; its callers pass the result to first_missing_face_file
 * for that. Nothing is cached, so files placed while the program runs are found at the next call.
 */
#include "app/faces/face_assets.h"

#include <system_error>

#include "platform/onnx/onnx_session.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

bool present(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

std::vector<fs::path> installed_face_runtimes() { return {installed_onnx_runtime_library()}; }

FaceAssetPaths face_asset_paths(const fs::path& assets_dir, const std::vector<fs::path>& installed_runtimes) {
  std::error_code ec;
  // A failed query, such as for a missing folder, gives false through ec, so the flat layout is
  // taken and nothing is thrown.
  const bool split = fs::is_directory(assets_dir / "models", ec);
  const fs::path models = split ? assets_dir / "models" : assets_dir;
  const fs::path runtime_dir = split ? assets_dir / "ort" : assets_dir;
  fs::path runtime = runtime_dir / kFaceRuntimeLibrary;
  if (!present(runtime)) {
    for (const fs::path& installed : installed_runtimes) {
      if (present(installed)) {
        runtime = installed;
        break;
      }
    }
  }
  // DirectML is looked for in the assets' runtime folder even when the runtime itself came from an
  // installed path.
  return {runtime, models / kFaceDetectionModel, models / kFaceRecognitionModel,
          present(runtime_dir / kFaceDirectMlLibrary)};
}

std::optional<fs::path> first_missing_face_file(const FaceAssetPaths& files) {
  for (const fs::path* p : {&files.runtime, &files.detector, &files.recognizer}) {
    if (!present(*p)) return *p;
  }
  return std::nullopt;
}

}  // namespace torvel
