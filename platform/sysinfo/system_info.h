// The machine's processor count and physical memory figures, as the worker budget needs them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace torvel {

// Online logical processors; at least 1.
std::uint64_t online_processor_count();

struct MemoryFigures {
  std::uint64_t total_bytes = 0;      // MemTotal
  std::uint64_t available_bytes = 0;  // MemAvailable
};

// MemTotal and MemAvailable of a meminfo text (values in kB), or nullopt when either is missing or
// malformed.
std::optional<MemoryFigures> parse_meminfo(std::string_view text);

// The figures of /proc/meminfo (or `path`), or nullopt when it cannot be read or parsed.
std::optional<MemoryFigures> read_memory_figures(const std::filesystem::path& path = "/proc/meminfo");

}  // namespace torvel
