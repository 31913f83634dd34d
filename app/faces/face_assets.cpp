#include "app/faces/face_assets.h"

#include <system_error>

namespace torvel {
namespace {

namespace fs = std::filesystem;

bool present(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

FaceAssetPaths face_asset_paths(const fs::path& assets_dir) {
  std::error_code ec;
  const bool split = fs::is_directory(assets_dir / "models", ec);
  const fs::path models = split ? assets_dir / "models" : assets_dir;
  const fs::path runtime = split ? assets_dir / "ort" : assets_dir;
  return {runtime / kFaceRuntimeLibrary, models / kFaceDetectionModel, models / kFaceRecognitionModel,
          present(runtime / kFaceDirectMlLibrary)};
}

std::optional<fs::path> first_missing_face_file(const FaceAssetPaths& files) {
  for (const fs::path* p : {&files.runtime, &files.detector, &files.recognizer}) {
    if (!present(*p)) return *p;
  }
  return std::nullopt;
}

}  // namespace torvel
