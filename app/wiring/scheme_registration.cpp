// The scheme callbacks and their hand-over to the blocking pool (scheme_registration.h).
#include "app/wiring/scheme_registration.h"

#include <utility>

#include "app/app_state.h"
#include "app/export/print_scheme.h"
#include "app/schemes/face_scheme.h"
#include "app/schemes/media_scheme.h"
#include "app/schemes/scheme_address.h"
#include "app/schemes/thumb_scheme.h"
#include "app/thumbnails/video_services.h"

namespace torvel {

// Builds the callbacks behind the application's URL schemes and registers them on the shell. A
// callback takes what it needs out of the request on the calling thread, then moves that into a
// job, so the job never refers back to the request. The shell is captured by reference, while the
// paths are held by value or through a shared pointer.
SchemeHandler media_scheme_handler(Shell& shell, const LibraryPaths& paths) {
  return [&shell, paths](SchemeRequest request, SchemeResponder responder) {
    MediaRequest media = read_media_request(paths, request);
    answer_on_blocking_pool(shell, std::move(responder), [media = std::move(media)] {
      return serve_media_request(media, default_ffmpeg_env(), application_video_services());
    });
  };
}

SchemeHandler thumb_scheme_handler(Shell& shell, const LibraryPaths& paths,
                                   std::shared_ptr<ThumbReaderPool> pool) {
  // The paths are copied once into a shared constant object, so a request copies a pointer to them
  // and not the paths themselves. The reader pool is shared the same way and lives at least as
  // long as this callback.
  return [&shell, paths = std::make_shared<const LibraryPaths>(paths), pool = std::move(pool)](
             SchemeRequest request, SchemeResponder responder) {
    ThumbRequest thumb{&shell, paths, pool, read_thumb_path(request.path)};
    answer_on_blocking_pool(shell, std::move(responder), [thumb = std::move(thumb)] {
      return serve_thumb_request(thumb, application_video_services());
    });
  };
}

SchemeHandler face_scheme_handler(Shell& shell, const LibraryPaths& paths) {
  return [&shell, paths](SchemeRequest request, SchemeResponder responder) {
    // The id is read before the hand-over, so the job carries only a number and its own copy of
    // the paths.
    const std::int64_t id = scheme_id(request.path);
    answer_on_blocking_pool(shell, std::move(responder),
                            [paths, id] { return serve_face_request(paths, id, application_video_services()); });
  };
}

void register_app_schemes(Shell& shell, const std::filesystem::path& library_dir, const LibraryPaths& paths,
                          std::shared_ptr<ThumbReaderPool> pool) {
  shell.register_scheme("media", media_scheme_handler(shell, paths));
  register_print_scheme(shell, library_dir);
  shell.register_scheme("thumb", thumb_scheme_handler(shell, paths, std::move(pool)));
  shell.register_scheme("face", face_scheme_handler(shell, paths));
}

}  // namespace torvel
