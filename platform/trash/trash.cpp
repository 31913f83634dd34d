/*
 * Wraps GIO's blocking g_file_trash, turning its GError into an owned string.
 */
#include "platform/trash/trash.h"

#include <gio/gio.h>

namespace torvel {

Status<std::string> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return {};
  // Copies the message before g_error_free releases it.
  std::string text = error != nullptr ? error->message : "the file could not be moved to the trash";
  if (error != nullptr) g_error_free(error);
  return Err(std::move(text));
}

}  // namespace torvel
