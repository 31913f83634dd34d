// Names and path texts of the video progress records.
#include "indexer/thumbs/video_progress.h"

namespace torvel {

// Turns a progress phase into its fixed name and a path into valid UTF-8, copying well-formed
// sequences and replacing the rest.
const char* video_phase_name(VideoThumbnailPhase phase) {
  switch (phase) {
    case VideoThumbnailPhase::Generating: return "generating";
    case VideoThumbnailPhase::PreviewReady: return "previewReady";
    case VideoThumbnailPhase::Failed: return "failed";
    case VideoThumbnailPhase::Stored: return "stored";
  }
  return "generating";
}

std::string path_display_text(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 99;
    // n counts the continuation bytes and 99 marks a byte that cannot start a sequence. All n must
    // be present, so a sequence cut off by the end fails here.
    bool ok = n != 99 && s.size() - i > n;
    std::uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (cc & 0x3F);
    }
    if (ok && n > 0) {
      // Refuses overlong forms, surrogates and values past U+10FFFF: C0 80 decodes to 0, below
      // 0x80.
      ok = !((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
             cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF));
    }
    if (ok) {
      out.append(s, i, n + 1);
      i += n + 1;
    } else {
      // Gives one U+FFFD for one byte, so a trailing E2 82 becomes two.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace torvel
