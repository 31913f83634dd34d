// Processor count from sysconf and memory figures from /proc/meminfo.
#include "platform/sysinfo/system_info.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace torvel {

std::uint64_t online_processor_count() {
  // sysconf answers -1 on failure. The comparison is made on the signed value, because the cast
  // alone would turn -1 into an enormous count.
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<std::uint64_t>(n);
}

namespace {

// The kB value of the line "Name: <value> kB", in bytes; nullopt when missing or malformed.
std::optional<std::uint64_t> meminfo_bytes(std::string_view text, std::string_view name) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a line feed runs to the end of the text; pos then passes text.size() and
    // the loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The colon must follow the name directly, so "MemTotalX:" does not pass for "MemTotal". The
    // length test comes first to keep line[name.size()] in range.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') {
      continue;
    }
    std::string_view rest = line.substr(name.size() + 1);
    std::size_t first = rest.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    rest = rest.substr(first);
    std::uint64_t kb = 0;
    // from_chars reports a number too large for 64 bits through ec, so 99999999999999999999 is
    // refused instead of wrapping.
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
    if (ec != std::errc() || ptr == rest.data()) return std::nullopt;
    std::string_view unit = std::string_view(ptr, rest.data() + rest.size() - ptr);
    if (unit != " kB") return std::nullopt;
    // Checked before the multiplication, which would otherwise wrap silently.
    if (kb > UINT64_MAX / 1024) return std::nullopt;
    return kb * 1024;
  }
  return std::nullopt;
}

}  // namespace

std::optional<MemoryFigures> parse_meminfo(std::string_view text) {
  auto total = meminfo_bytes(text, "MemTotal");
  auto available = meminfo_bytes(text, "MemAvailable");
  if (!total || !available) return std::nullopt;
  return MemoryFigures{*total, *available};
}

std::optional<MemoryFigures> read_memory_figures(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_meminfo(text.str());
}

}  // namespace torvel
