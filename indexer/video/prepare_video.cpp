// prepare_video: lookup, serving decision, proxy build and its timing line.
#include "indexer/video/prepare_video.h"

#include <algorithm>
#include <string>

#include "library/catalog/media_details.h"
#include "platform/shell/protocol_output.h"

namespace torvel {

// Turns a media id into the answer that tells the viewer how to play it, and times the one slow
// road. The id is resolved to a path, media_source_for_path picks the kind, and every kind but
// Proxy returns at once. Only a successful build_video_proxy reaches format_elapsed and the log
// line, so a failed build leaves no timing.
std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const std::uint64_t ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* name;
  };
  const Unit unit = ns >= 1000000000 ? Unit{1000000000, 9, "s"}
                    : ns >= 1000000  ? Unit{1000000, 6, "ms"}
                    : ns >= 1000     ? Unit{1000, 3, "\u00b5s"}
                                     : Unit{1, 0, "ns"};
  std::string out = std::to_string(ns / unit.size);
  if (unit.digits > 0 && ns % unit.size != 0) {
    std::string fraction = std::to_string(ns % unit.size);
    // The remainder loses its leading zeros as a number and gets them back here: 1005000 ns leaves
    // 5000, padded to "005000" and trimmed to "005", giving "1.005ms". It is not zero, so the
    // trimming stops at a digit.
    fraction.insert(0, static_cast<std::size_t>(unit.digits) - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + unit.name;
}

Result<std::string> prepare_video(const LibraryPaths& paths, std::int64_t media_id, const FfmpegEnv& env,
                                  NativeVideoCache& native, VideoEncodeState& encode, std::ostream* log) {
  auto found = media_path(paths, media_id);
  if (!found) return Err(found.error().text());
  // The outer result carries a database error, the inner optional a missing row, so both are
  // checked before the path is read.
  if (!*found) return Err("not found");
  const std::filesystem::path& source = **found;

  const MediaSource how = media_source_for_path(source, env, native);
  switch (how.kind) {
    case MediaSourceKind::Direct: return std::string("native");
    case MediaSourceKind::Decode:
    case MediaSourceKind::Unsupported: return std::string("unsupported");
    case MediaSourceKind::Proxy: break;
  }
  // Started after the decision, so the lookup and the choice of source are not part of the logged
  // time.
  const auto started = std::chrono::steady_clock::now();
  auto proxy = build_video_proxy(paths, source, env, encode);
  if (!proxy) return Err(std::move(proxy.error()));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const std::string line = "[proxy] " + message_path_text(source) + ": " + format_elapsed(elapsed);
  if (log != nullptr) {
    *log << line << "\n" << std::flush;
  } else {
    write_log_output_line(line);
  }
  return std::string("proxy");
}

Result<std::string> prepare_video(const LibraryPaths& paths, std::int64_t media_id) {
  return prepare_video(paths, media_id, default_ffmpeg_env(), native_video_cache(), video_encode_state(), nullptr);
}

}  // namespace torvel
