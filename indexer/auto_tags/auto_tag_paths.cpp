// The tagging runtime's files and its marker text (auto_tag_paths.h).
#include "indexer/auto_tags/auto_tag_paths.h"

#include <cstdio>

namespace torvel {

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Reading as unsigned char keeps bytes from 0x80 up from sign-extending into the hash's high
  // bits.
  for (unsigned char byte : bytes) {
    hash ^= byte;
    // Unsigned overflow wraps modulo 2^64, as the hash requires.
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string auto_tag_readiness_text(std::string_view requirements) {
  // Sixteen hex digits plus the terminating NUL.
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(fnv1a_64(requirements)));
  return std::string("revision=") + kAutoTagModelRevision + "\nrequirements=" + digest + "\n";
}

// Only joins paths; nothing is created or checked on disk.
AutoTagPaths auto_tag_paths(const std::filesystem::path& library_dir) {
  AutoTagPaths paths;
  paths.dir = library_dir / "auto-tags";
  paths.runtime = paths.dir / "runtime";
  // A virtual environment made on Linux keeps its interpreter in bin/.
  paths.interpreter = paths.runtime / "bin" / "python";
  // Lies inside the runtime folder, so deleting that folder removes it too, whereas the model's
  // marker sits beside its folder and outlives it.
  paths.environment_marker = paths.runtime / ".auto-tags-environment-ready";
  paths.model = paths.dir / "model";
  paths.model_marker = paths.dir / ".auto-tags-model-ready";
  paths.worker_log = paths.dir / "worker.log";
  paths.worker_group = paths.dir / "worker.group";
  return paths;
}

}  // namespace torvel
