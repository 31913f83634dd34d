/*
 * Answers `print` requests in two steps. The callback builds a self-contained PrintRequest from
 * the address and the current options, then a spawned task renders it on the blocking pool and
 * replies. The task therefore never reads the options or the application state.
 */
#include "app/export/print_scheme.h"

#include <memory>
#include <utility>

#include "app/options/options_service.h"
#include "app/thumbnails/video_services.h"
#include "platform/tasks/task_runtime.h"

namespace torvel {

PrintRequest print_request_for(const SchemeRequest& request, const std::filesystem::path& library_dir,
                               AppState* state) {
  bool high_quality_preview = false;
  bool lanczos8 = false;
  if (state != nullptr) {
    if (auto options = state->options->current.lock()) {
      high_quality_preview = (*options)->printing.high_quality_preview;
      lanczos8 = (*options)->printing.lanczos8;
    }
  }
  const PrintQuery query = parse_print_query(request.query);
  PrintRequest out;
  out.library_dir = library_dir;
  out.id = parse_scheme_id(request.path);
  out.target = query.target;
  out.preview = query.preview;
  // The query's value wins even when it is false: `l8=0` turns lanczos8 off although the option is
  // on.
  out.lanczos8 = query.lanczos8.value_or(lanczos8);
  out.high_quality_preview = high_quality_preview;
  return out;
}

void register_print_scheme(Shell& app, std::filesystem::path library_dir) {
  app.register_scheme("print", [&app, library_dir](SchemeRequest request, SchemeResponder responder) {
    std::shared_ptr<AppState> state = app.managed<AppState>();
    PrintRequest print = print_request_for(request, library_dir, state.get());
    auto reply = std::make_shared<SchemeResponder>(std::move(responder));
    // A task that cannot start drops the responder, which answers 500.
    (void)app.runtime().spawn([&app, print = std::move(print), reply] {
      auto answer = app.runtime().run_blocking(
          [&print] { return serve_print_request(print, application_video_services()); });
      // When the blocking work ended abnormally nothing is sent; letting go of the last reference
      // drops the responder, which answers 500.
      if (answer) reply->respond(std::move(*answer));
    });
  });
}

}  // namespace torvel
