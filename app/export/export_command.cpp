/*
 * Turns one export call into a run on the blocking pool and a JSON answer. The arguments are
 * converted first, then the application state supplies the library database path, and only then
 * are the services built and the run started. While it runs, progress goes out as events; the
 * counts and failure texts come back together at the end.
 */
#include "app/export/export_command.h"

#include <tuple>

#include "app/commands/command_answers.h"
#include "app/thumbnails/video_services.h"
#include "library/core/json_writer.h"

namespace torvel {
namespace {

// The destination is named by its absolute path: a relative one would be taken against whatever
// folder the program happened to be started in.
Result<std::string> export_dir_arg(const nlohmann::json& value) {
  auto dir = convert_arg<std::string>(value);
  // The empty text is tested first because front() may not be called on an empty string. A value
  // that failed to convert skips this test and keeps its own error.
  if (dir && (dir->empty() || dir->front() != '/')) return Err("the folder path must be absolute: " + *dir);
  return dir;
}

struct ExportArgs {
  std::vector<std::int64_t> ids;
  std::string dir;
  std::uint32_t max = 0;
  std::int32_t quality = 0;
  static constexpr auto fields() {
    return std::tuple{arg_field("ids", &ExportArgs::ids), arg_field("dir", &ExportArgs::dir, &export_dir_arg),
                      arg_field("max", &ExportArgs::max), arg_field("quality", &ExportArgs::quality)};
  }
};

}  // namespace

std::string export_progress_json(const ExportProgress& progress) {
  JsonWriter w;
  w.begin_object();
  w.key("done").value(progress.done);
  w.key("total").value(progress.total);
  w.key("failed").value(progress.failed);
  w.end_object();
  return w.take();
}

ExportServices make_export_services(Shell& shell) {
  ExportServices services;
  // The callback holds the shell by reference, so the services must not be used after the shell is
  // gone.
  services.progress = [&shell](const ExportProgress& progress) {
    (void)shell.emit("export-progress", export_progress_json(progress));
  };
  services.video = application_video_services();
  services.export_video = [](const std::filesystem::path& folder, const VideoExportItem& item,
                             const VideoExportChoice& choice) { return export_video(folder, item, choice); };
  return services;
}

Result<CommandAnswer> export_command(CommandCall& call) {
  auto args = call.args<ExportArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  ExportRequest request{(*state)->library.paths.library_db, std::move(args->ids), args->dir, args->max,
                        args->quality};
  const ExportServices services = make_export_services(call.shell());
  // The work borrows request and services from this frame, which stays in place because the result
  // is awaited here.
  auto done = unwrap(call.blocking([&request, &services] { return run_export(request, services); }));
  if (!done) return Err(std::move(done.error()));
  JsonWriter w;
  w.begin_array();
  // Items that fail do not fail the command: two exported out of three answers [2,["…"]] as a
  // success.
  w.value(done->exported);
  w.begin_array();
  for (const std::string& failure : done->failures) w.value(failure);
  w.end_array();
  w.end_array();
  return CommandAnswer::json(w.take());
}

std::vector<CommandSpec> export_command_rows() {
  return {
      {"export", CommandRuns::Task, export_command},
  };
}

}  // namespace torvel
