// Proxy names and the proxy build.
#include "indexer/video/video_proxy.h"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "indexer/files/file_time.h"
#include "indexer/hashing/siphash.h"

namespace torvel {

namespace {

// Builds smaller MP4 copies of videos in a "proxy" folder beside the library database. A proxy's
// name is a hash of the source's path, size and modification time, so a changed source gets a new
// name and an existing file can be returned without a look inside. A build holds the encode lock,
// runs the encoder chain into a temporary file and renames it once an encoder has succeeded.
constexpr const char* kProxyScale =
    "scale=w='if(gt(iw,ih),min(1920,iw),-2)':h='if(gt(iw,ih),-2,min(1920,ih))',format=yuv420p";

std::vector<std::string> proxy_args(const FfmpegEncoder& encoder, const std::filesystem::path& source,
                                    const std::filesystem::path& temp) {
  // "-y" lets a later encoder overwrite what a failed attempt left in the same temporary file.
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-y"};
  for (std::string_view a : encoder.before_input) args.emplace_back(a);
  args.insert(args.end(), {"-i", ffmpeg_file_arg(source), "-map", "0:v:0", "-map", "0:a:0?", "-vf", kProxyScale,
                           "-c:v", std::string(encoder.name), "-b:v", "8M", "-c:a", "aac", "-b:a", "160k",
                           "-movflags", "+faststart", ffmpeg_file_arg(temp)});
  return args;
}

}  // namespace

std::filesystem::path proxy_folder(const LibraryPaths& paths) {
  std::filesystem::path dir = paths.library_db.parent_path();
  // A bare file name has no parent path; "." then stands for the current folder.
  if (dir.empty()) dir = ".";
  return dir / "proxy";
}

std::filesystem::path video_proxy_path(const LibraryPaths& paths, const std::filesystem::path& source) {
  SipHasher hasher(1, 3, 0, 0);
  // Hashing by component makes "/v//a.mp4" and "/v/./a.mp4" share one name. Components of ".." are
  // hashed as they stand. Any change to what is fed in here renames the proxies, and those already
  // built are no longer found.
  for (const std::filesystem::path& part : source) {
    const std::string& bytes = part.native();
    if (bytes.empty() || bytes == ".") continue;
    // Length first, so that the components' boundaries are part of the value.
    hasher.write_u64_le(bytes.size());
    hasher.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  struct stat st {};
  // When the source cannot be read by stat, the name rests on the path alone.
  if (::stat(source.c_str(), &st) == 0) {
    hasher.write_u64_le(static_cast<std::uint64_t>(st.st_size));
    hasher.write_u64_le(ticks_from_timespec(st.st_mtim));
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.mp4", static_cast<unsigned long long>(hasher.finish()));
  return proxy_folder(paths) / name;
}

Result<std::filesystem::path> build_video_proxy(const LibraryPaths& paths, const std::filesystem::path& source,
                                                const FfmpegEnv& env, VideoEncodeState& state) {
  // Held from the existence check to the rename: a second build of the same source waits here and
  // then finds the finished proxy.
  std::lock_guard<std::mutex> lock(state.lock);
  if (auto input = check_ffmpeg_input(source); !input) return Err(std::move(input.error()));
  const std::filesystem::path proxy = video_proxy_path(paths, source);
  std::error_code ec;
  if (std::filesystem::symlink_status(proxy, ec).type() != std::filesystem::file_type::not_found && !ec) {
    return proxy;
  }
  std::filesystem::create_directories(proxy.parent_path(), ec);
  if (ec) return Err(ec.message());
  std::filesystem::path temp = proxy;
  // Turns "{hash}.mp4" into "{hash}.tmp.mp4". The ending must stay ".mp4", because ffmpeg picks
  // the container from it.
  temp.replace_extension("tmp.mp4");

  EncodeOutcome outcome = encode_with_fallback(
      state, env, source, [&](const FfmpegEncoder& encoder) { return proxy_args(encoder, source, temp); });
  if (!outcome.encoder) {
    std::filesystem::remove(temp, ec);
    return Err("no H.264 encoder worked: " + message_path_text(source));
  }
  // Both names are in one folder, so the rename puts the finished file in place in one step and no
  // half-written proxy appears under the final name.
  std::filesystem::rename(temp, proxy, ec);
  if (ec) return Err(ec.message());
  return proxy;
}

}  // namespace torvel
