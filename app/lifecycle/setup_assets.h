// What the set-up step finds on disk for faces and automatic tagging: the face assets folder,
// and whether the tagging environment and model that the tagging preparation installed are ready.
// Only files are looked at; nothing is loaded or run here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/faces/face_assets.h"
#include "indexer/auto_tags/auto_tag_paths.h"

namespace torvel {

// LUMORA_FACE_ASSETS_DIR when set (unchecked); else the first of `candidates` that holds the three
// files as regular files, the runtime library in it or else one of `installed_runtimes`
// (face_asset_paths); else the first candidate. Candidates are absolute folders (the resource
// folder's and the executable folder's "faces"): a folder relative to the current directory would
// let whoever controls that directory choose the native library that is later loaded.
std::filesystem::path find_face_assets_dir(const std::optional<std::string>& env_dir,
                                           const std::vector<std::filesystem::path>& candidates,
                                           const std::vector<std::filesystem::path>& installed_runtimes);

struct AutoTagReadiness {
  bool environment_ready = false;
  bool model_ready = false;
  std::optional<std::string> device;  // from the model marker's first "device=" line
};

// Reads the markers under <library>/auto-tags against the readiness text of the requirements.txt
// beside `worker_script` (no bytes when it cannot be read): the environment is ready when
// runtime/bin/python is a regular file and runtime/.auto-tags-environment-ready holds exactly the
// text; the model when model/config.json is a regular file, model/model.safetensors a non-empty
// one, the environment is ready and .auto-tags-model-ready begins with the text.
AutoTagReadiness check_auto_tag_readiness(const std::filesystem::path& library_dir,
                                          const std::filesystem::path& worker_script);

}  // namespace torvel
