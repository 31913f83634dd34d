// The extension table behind disabled_extensions and enabled_extensions.
#include "library/options/enabled_formats.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace torvel {
namespace {

struct KnownExtension {
  std::string_view extension;
  bool FormatOptions::*group;  // the group switch, or nullptr when the extension has none
  bool FormatOptions::*own;
  bool photo;
};

// Switch order: the order in which the disabled list is built.
constexpr std::array<KnownExtension, 30> kSwitchOrder{{
    {"jpg", nullptr, &FormatOptions::jpg, true},
    {"jpeg", nullptr, &FormatOptions::jpeg, true},
    {"jpe", nullptr, &FormatOptions::jpe, true},
    {"bmp", nullptr, &FormatOptions::bmp, true},
    {"gif", nullptr, &FormatOptions::gif, true},
    {"png", nullptr, &FormatOptions::png, true},
    {"tga", nullptr, &FormatOptions::tga, true},
    {"psd", nullptr, &FormatOptions::psd, true},
    {"tif", &FormatOptions::tiff, &FormatOptions::tif, true},
    {"tiff", &FormatOptions::tiff, &FormatOptions::tiff_ext, true},
    {"webp", nullptr, &FormatOptions::webp, true},
    {"heic", &FormatOptions::heif, &FormatOptions::heic, true},
    {"heif", &FormatOptions::heif, &FormatOptions::heif_ext, true},
    {"cr2", &FormatOptions::raw, &FormatOptions::cr2, true},
    {"cr3", &FormatOptions::raw, &FormatOptions::cr3, true},
    {"nef", &FormatOptions::raw, &FormatOptions::nef, true},
    {"arw", &FormatOptions::raw, &FormatOptions::arw, true},
    {"dng", &FormatOptions::raw, &FormatOptions::dng, true},
    {"orf", &FormatOptions::raw, &FormatOptions::orf, true},
    {"rw2", &FormatOptions::raw, &FormatOptions::rw2, true},
    {"raf", &FormatOptions::raw, &FormatOptions::raf, true},
    {"mp4", &FormatOptions::video, &FormatOptions::mp4, false},
    {"mov", &FormatOptions::video, &FormatOptions::mov, false},
    {"m4v", &FormatOptions::video, &FormatOptions::m4v, false},
    {"avi", &FormatOptions::video, &FormatOptions::avi, false},
    {"mkv", &FormatOptions::video, &FormatOptions::mkv, false},
    {"mts", &FormatOptions::video, &FormatOptions::mts, false},
    {"m2ts", &FormatOptions::video, &FormatOptions::m2ts, false},
    {"3gp", &FormatOptions::video, &FormatOptions::video_3gp, false},
    {"wmv", &FormatOptions::video, &FormatOptions::wmv, false},
}};

constexpr std::array<std::string_view, 30> kEnabledOrder{
    "jpg", "jpeg", "jpe", "png", "gif", "bmp", "webp", "tga", "psd", "heic", "heif", "tif", "tiff", "cr2", "cr3",
    "nef", "arw",  "dng", "orf", "rw2", "raf", "mp4",  "mov", "m4v", "avi",  "mkv",  "mts", "m2ts", "3gp", "wmv",
};

bool switched_on(const FormatOptions& formats, const KnownExtension& known) {
  return (known.group == nullptr || formats.*known.group) && formats.*known.own;
}

}  // namespace

std::vector<std::string> disabled_extensions(const AppOptions& options) {
  std::vector<std::string> disabled;
  if (!options.scan_photos) {
    for (const auto& known : kSwitchOrder) {
      if (known.photo) disabled.emplace_back(known.extension);
    }
  }
  for (const auto& known : kSwitchOrder) {
    if (!switched_on(options.formats, known)) disabled.emplace_back(known.extension);
  }
  return disabled;
}

std::vector<std::string> enabled_extensions(const AppOptions& options) {
  const std::vector<std::string> disabled = disabled_extensions(options);
  std::vector<std::string> enabled;
  for (std::string_view extension : kEnabledOrder) {
    if (std::find(disabled.begin(), disabled.end(), extension) == disabled.end()) {
      enabled.emplace_back(extension);
    }
  }
  return enabled;
}

}  // namespace torvel
