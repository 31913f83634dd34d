// The face assets search and the tagging readiness markers.
#include "app/lifecycle/setup_assets.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Answers both searches from file checks alone, with read errors folded into the answer and not
// reported: a file that cannot be examined counts as absent. The folder search falls back to a
// path even when no candidate is complete. The readiness check derives one expected text from the
// requirements and compares both markers with it, the model's result also depending on the
// environment's.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool holds_face_assets(const fs::path& folder, const std::vector<fs::path>& installed_runtimes) {
  return !first_missing_face_file(face_asset_paths(folder, installed_runtimes)).has_value();
}

}  // namespace

fs::path find_face_assets_dir(const std::optional<std::string>& env_dir, const std::vector<fs::path>& candidates,
                              const std::vector<fs::path>& installed_runtimes) {
  if (env_dir) return fs::path(*env_dir);
  for (const fs::path& candidate : candidates) {
    if (holds_face_assets(candidate, installed_runtimes)) return candidate;
  }
  return candidates.empty() ? fs::path() : candidates.front();
}

AutoTagReadiness check_auto_tag_readiness(const fs::path& library_dir, const fs::path& worker_script) {
  const AutoTagPaths files = auto_tag_paths(library_dir);
  const fs::path& model = files.model;
  const std::string requirements = worker_script.has_parent_path()
                                       ? read_whole(worker_script.parent_path() / "requirements.txt").value_or("")
                                       : std::string();
  const std::string expected = auto_tag_readiness_text(requirements);

  AutoTagReadiness out;
  // A marker that cannot be read is nullopt, which equals no string, not even an empty expected
  // text.
  out.environment_ready = regular_file(files.interpreter) && read_whole(files.environment_marker) == expected;
  const std::string marker = read_whole(files.model_marker).value_or("");
  std::error_code ec;
  // On failure file_size returns the largest value, which passes the > 0 test, so the error code
  // must be checked after it.
  const bool weights =
      regular_file(model / "model.safetensors") && fs::file_size(model / "model.safetensors", ec) > 0 && !ec;
  out.model_ready = regular_file(model / "config.json") && weights && out.environment_ready &&
                    marker.compare(0, expected.size(), expected) == 0 && marker.size() >= expected.size();
  // Runs whether or not the model is ready. "device=cpu\r\n" gives "cpu": the '\r' goes only when
  // a newline follows, and 7 is the length of "device=".
  std::size_t start = 0;
  while (start < marker.size()) {
    std::size_t end = marker.find('\n', start);
    if (end == std::string::npos) end = marker.size();
    std::string line = marker.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < marker.size()) line.pop_back();
    if (line.rfind("device=", 0) == 0) {
      out.device = line.substr(7);
      break;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace torvel
