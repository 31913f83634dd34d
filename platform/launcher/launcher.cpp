#include "platform/launcher/launcher.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <system_error>

namespace torvel {
namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

std::string take_message(GError* error, std::string_view otherwise) {
  std::string text = error != nullptr ? error->message : std::string(otherwise);
  g_clear_error(&error);
  return text;
}

// Starts `app` on `uri`. A desktop entry is spawned with its standard streams on /dev/null and
// without G_SPAWN_DO_NOT_REAP_CHILD, which makes GLib fork twice and reap the middle process
// itself, so the program's parent is the system's reaper and not us.
Status<std::string> launch(GAppInfo* app, const char* uri) {
  GList uris{const_cast<char*>(uri), nullptr, nullptr};
  Owned<GAppLaunchContext> context(g_app_launch_context_new());
  GError* error = nullptr;
  gboolean launched = FALSE;
  if (G_IS_DESKTOP_APP_INFO(app)) {
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return Err("cannot open /dev/null: " + std::generic_category().message(errno));
    launched = g_desktop_app_info_launch_uris_as_manager_with_fds(G_DESKTOP_APP_INFO(app), &uris, context.get(),
                                                                  G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                                                  nullptr, null_fd, null_fd, null_fd, &error);
    ::close(null_fd);
  } else {
    launched = g_app_info_launch_uris(app, &uris, context.get(), &error);
  }
  if (!launched) return Err(take_message(error, "the application could not be started"));
  return {};
}

// The application GIO names for `file` (its scheme's handler first, then its type's), started on it.
Status<std::string> open_with_default(GFile* file) {
  GError* error = nullptr;
  Owned<GAppInfo> app(g_file_query_default_handler(file, nullptr, &error));
  if (!app) return Err(take_message(error, "no application is registered for it"));
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file), &g_free);
  return launch(app.get(), uri.get());
}

}  // namespace

Status<std::string> open_path_with_shell(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return Err("no such file or folder: " + path.string());
  Owned<GFile> file(g_file_new_for_path(path.c_str()));
  return open_with_default(file.get());
}

Status<std::string> open_uri_with_shell(std::string_view uri) {
  const std::string text(uri);
  Owned<GFile> file(g_file_new_for_uri(text.c_str()));
  return open_with_default(file.get());
}

}  // namespace torvel
