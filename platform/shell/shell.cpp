// The parts of the shell interface that every implementation shares: the once-only reply and
// scheme responders and the shell's own failure texts.
#include "platform/shell/shell.h"

#include <algorithm>
#include <unistd.h>

#include <cctype>

namespace torvel {

// Holds what shells share: reply handles that deliver at most one answer, the hand-over of a
// command to its handler, and checks on event names, URLs and set-up. A reply handle or scheme
// responder owns its deliverer, and a non-empty deliverer means the answer is still owed.
// Answering takes the deliverer out, moving passes the duty on, and destroying or overwriting a
// handle that still owes an answer sends a failure, so a waiting caller is not left hanging.
ReplyHandle::ReplyHandle(Deliver deliver) : deliver_(std::move(deliver)) {}

ReplyHandle::ReplyHandle(ReplyHandle&& other) noexcept : deliver_(std::move(other.deliver_)) {
  // A moved-from std::function may still hold a target, so it is emptied explicitly; otherwise the
  // old handle's destructor could send a failure as well.
  other.deliver_ = nullptr;
}

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    // The invocation this handle still owes an answer gets its failure before the deliverer is
    // replaced.
    if (deliver_) answer(CommandAnswer::failure(kNoAnswerText));
    deliver_ = std::move(other.deliver_);
    other.deliver_ = nullptr;
  }
  return *this;
}

ReplyHandle::~ReplyHandle() {
  if (deliver_) answer(CommandAnswer::failure(kNoAnswerText));
}

void ReplyHandle::answer(CommandAnswer answer) {
  // Taken out first, so that a second answer (even from inside the deliverer) finds nothing.
  Deliver deliver = std::move(deliver_);
  deliver_ = nullptr;
  if (!deliver) return;
  try {
    deliver(std::move(answer));
  } catch (...) {
    // The page side failed to take the answer; nothing more can be done for this invocation.
  }
}

SchemeResponder::SchemeResponder(SchemeResponder&& other) noexcept : deliver_(std::move(other.deliver_)) {
  other.deliver_ = nullptr;
}

SchemeResponder& SchemeResponder::operator=(SchemeResponder&& other) noexcept {
  if (this != &other) {
    // A responder that still owes a response answers 500 before it takes over the other's
    // deliverer.
    if (deliver_) respond(SchemeResponse{500, {}, {}});
    deliver_ = std::move(other.deliver_);
    other.deliver_ = nullptr;
  }
  return *this;
}

SchemeResponder::~SchemeResponder() {
  if (deliver_) respond(SchemeResponse{500, {}, {}});
}

void SchemeResponder::respond(SchemeResponse response) {
  // Emptied before the call, as in ReplyHandle::answer, so that a second response finds nothing to
  // call.
  Deliver deliver = std::move(deliver_);
  deliver_ = nullptr;
  if (!deliver) return;
  try {
    deliver(std::move(response));
  } catch (...) {
  }
}

tl::expected<Bytes, std::string> read_whole_body(SchemeResponse& response) {
  // A response without a source already holds its body in memory, and a copy of it is returned.
  if (!response.body_source) return response.body;
  BodySource& source = *response.body_source;
  Bytes out;
  out.reserve(static_cast<std::size_t>(source.size()));
  while (out.size() < source.size()) {
    const std::size_t have = out.size();
    // Grows by at most one chunk and never past the announced size, so the read has room to write
    // into.
    out.resize(have + static_cast<std::size_t>(std::min<std::uint64_t>(kBodyChunkBytes, source.size() - have)));
    auto got = source.read(out.data() + have, out.size() - have);
    if (!got) return tl::make_unexpected(got.error());
    // A read of nothing before the announced size counts as an early end; going on could loop
    // forever.
    if (*got == 0)
      return tl::make_unexpected("the body ended after " + std::to_string(have) + " of " +
                                 std::to_string(source.size()) + " bytes");
    // Cuts off what the read did not fill. With 4 bytes held and room made for 6 more, a read of 3
    // leaves 7, and the next read continues from there.
    out.resize(have + *got);
  }
  return out;
}

std::string_view window_op_name(WindowOp op) {
  switch (op) {
    case WindowOp::Show: return "show";
    case WindowOp::Hide: return "hide";
    case WindowOp::Focus: return "focus";
    case WindowOp::Close: return "close";
    case WindowOp::Minimize: return "minimize";
    case WindowOp::Maximize: return "maximize";
    case WindowOp::Unmaximize: return "unmaximize";
    case WindowOp::StartDrag: return "start_drag";
  }
  return "unknown";
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void hand_to_command_handler(const CommandHandler& handler, CommandRequest& request) {
  bool handled = false;
  try {
    // An empty handler counts as not handled, which leads to the not-found answer below.
    handled = handler && handler(request);
  } catch (...) {
    // A handler that threw did know the command, so it does not get the not-found text. If it left
    // the reply unanswered, the handle's destructor answers with the failure text.
    handled = true;
  }
  if (!handled) request.reply.fail(command_not_found_text(request.name));
}

std::string state_not_managed_text(std::string_view command) {
  return "state for field `state` of command `" + std::string(command) + "` is not managed";
}

bool valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (char c : event) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool url_allowed_to_open(std::string_view url) {
  auto starts_with_folded = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      // std::tolower is undefined for negative values, which a plain char above 127 can have,
      // hence the cast.
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts_with_folded("mailto:") || starts_with_folded("tel:") || starts_with_folded("http://") ||
         starts_with_folded("https://");
}

tl::expected<void, std::string> check_url_to_open(std::string_view url) {
  if (!url_allowed_to_open(url)) return tl::make_unexpected("refused URL: " + std::string(url));
  return {};
}

// Exceptions become error texts here, so a failing set-up reaches the caller as a result. An empty
// hook counts as success.
tl::expected<void, std::string> run_setup_hook(const std::function<tl::expected<void, std::string>()>& setup) {
  try {
    if (setup) return setup();
    return {};
  } catch (const std::exception& e) {
    return tl::make_unexpected(std::string("set-up panicked: ") + e.what());
  } catch (...) {
    return tl::make_unexpected(std::string("set-up panicked"));
  }
}

tl::expected<std::string, std::string> resources_beside_executable() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return tl::make_unexpected(std::string("cannot read the executable's path"));
  // readlink does not end the path with a zero byte, so the string is built from the returned
  // length.
  std::string exe(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return tl::make_unexpected(std::string("the executable's path has no folder"));
  // The slash is kept: /opt/app/bin/tool gives /opt/app/bin/resources. Whether that folder exists
  // is not checked.
  return exe.substr(0, slash + 1) + "resources";
}

}  // namespace torvel
