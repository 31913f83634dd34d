// The development tool's view of one file: what a scan would store of it, as one compact JSON line
// named as the `media` columns.
#pragma once

#include <filesystem>
#include <string>

namespace torvel {

// {"path":...,"kind":"photo"|"video","width":..,"height":..,"orientation":..,"taken_at":..,
//  "tz_offset_min":..,"lat":..,"lon":..,"camera":..,"duration_ms":..} with null for absent fields,
// or {"path":...,"error":"..."} for a file that is not media or whose read failed. No newline.
std::string metadata_json_line(const std::filesystem::path& path);

}  // namespace torvel
