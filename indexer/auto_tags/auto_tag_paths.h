// Where the tagging runtime keeps its files, all under the library directory's "auto-tags": the
// private Python environment with its interpreter, the model folder, the two readiness markers,
// the step logs, the worker's log and the record of its process group; and the marker text that
// ties a prepared environment to the pinned model revision and to the exact requirements.txt it
// was installed from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace torvel {

// The model revision every worker must report.
inline constexpr const char* kAutoTagModelRevision = "914f7f89142e33e77833254d9c9b90c3cef7303b";

// 64-bit FNV-1a of `bytes`.
std::uint64_t fnv1a_64(std::string_view bytes);

// "revision=<pinned>\nrequirements=<16 lower-case hex digits of fnv1a_64(requirements)>\n".
std::string auto_tag_readiness_text(std::string_view requirements);

struct AutoTagPaths {
  std::filesystem::path dir;                 // <library>/auto-tags
  std::filesystem::path runtime;             // the virtual environment
  std::filesystem::path interpreter;         // its interpreter: runtime/bin/python
  std::filesystem::path environment_marker;  // runtime/.auto-tags-environment-ready
  std::filesystem::path model;               // handed to the worker with --model-dir
  std::filesystem::path model_marker;        // .auto-tags-model-ready
  std::filesystem::path worker_log;          // the worker's standard error, per launch
  std::filesystem::path worker_group;        // names the running worker's process group
};

AutoTagPaths auto_tag_paths(const std::filesystem::path& library_dir);

}  // namespace torvel
