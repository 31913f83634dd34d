// The files of the face assets folder: with a sub-folder "models" the two models lie there and the
// ONNX Runtime library in "ort"; otherwise all of them lie in the folder itself. A file counts as
// present when its path, links followed, names something that is not a directory.
#pragma once

#include <filesystem>
#include <optional>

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

FaceAssetPaths face_asset_paths(const std::filesystem::path& assets_dir);

// The first required file that is not present, in the order runtime library, detector,
// recogniser; none when all three are.
std::optional<std::filesystem::path> first_missing_face_file(const FaceAssetPaths& files);

}  // namespace torvel
