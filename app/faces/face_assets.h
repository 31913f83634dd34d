// The files of the face assets folder: with a sub-folder "models" the two models lie there and the
// ONNX Runtime library in "ort"; otherwise all of them lie in the folder itself. A runtime library
// missing there is taken from the install of scripts/install-onnxruntime.sh, so that the two models
// are all a user has to place. A file counts as present when its path, links followed, names
// something that is not a directory.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace torvel {

inline constexpr const char* kFaceRuntimeLibrary = "libonnxruntime.so.1";
inline constexpr const char* kFaceDetectionModel = "face_detection_yunet_2023mar.onnx";
inline constexpr const char* kFaceRecognitionModel = "face_recognition_sface_2021dec.onnx";
// Its presence decides whether DirectML is tried (a Windows build's provider library).
inline constexpr const char* kFaceDirectMlLibrary = "DirectML.dll";

struct FaceAssetPaths {
  std::filesystem::path runtime;
  std::filesystem::path detector;
  std::filesystem::path recognizer;
  bool directml_present = false;
};

// The runtime libraries looked at after the assets folder's own: the one this build's installer
// installed (installed_onnx_runtime_library).
std::vector<std::filesystem::path> installed_face_runtimes();

// The models in the model folder; the runtime library of the runtime folder when present, else the
// first present of `installed_runtimes`, else (none present) the runtime folder's, which is then the
// file named missing.
FaceAssetPaths face_asset_paths(const std::filesystem::path& assets_dir,
                                const std::vector<std::filesystem::path>& installed_runtimes);

// The first required file that is not present, in the order runtime library, detector,
// recogniser; none when all three are.
std::optional<std::filesystem::path> first_missing_face_file(const FaceAssetPaths& files);

}  // namespace torvel
