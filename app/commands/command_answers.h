// What command bodies share after they have read their arguments: the inner result of work that
// ran elsewhere, the round trip of a request posted to a worker thread with a reply channel, and
// the answer of an operation that reports the folders whose sidecar it could not write.
#pragma once

#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "app/commands/command_dispatch.h"
#include "library/core/channel.h"
#include "library/core/result.h"

namespace torvel {

// The failure of a reply channel whose sender went away without a reply.
inline constexpr const char* kReplyClosedText = "receiving on a closed channel";

// The result of work that ran elsewhere (the blocking pool, a worker thread) and answered with a
// result of its own: the outer failure first, then the inner one.
template <class T>
Result<T> unwrap(Result<Result<T>> nested) {
  if (!nested) return Err(std::move(nested.error()));
  return std::move(*nested);
}

// Task bodies only. Hands `post` its arguments and the sender of a new reply channel, then waits
// for the reply on the blocking pool, so neither the main thread nor a task thread waits for the
// worker. Failures: kClosedChannelText while `post` is empty (the worker is not installed),
// post's own text, the runtime's text, kReplyClosedText when the worker dropped the reply
// sender, then the reply's failure.
template <class T, class Post, class... PostArgs>
Result<T> post_and_wait(CommandCall& call, const Post& post, PostArgs&&... args) {
  auto [tx, rx] = make_channel<Result<T>>();
  if (!post) return Err(std::string(kClosedChannelText));
  if (auto posted = post(std::forward<PostArgs>(args)..., std::move(tx)); !posted) return Err(posted.error());
  return unwrap(call.blocking([rx = std::make_shared<Receiver<Result<T>>>(std::move(rx))]() -> Result<T> {
    auto reply = rx->recv();
    if (!reply) return Err(std::string(kReplyClosedText));
    return std::move(*reply);
  }));
}

// The answer of an operation that reports failed folders (the annotation commands, set_edit): the
// compact JSON array of the paths ("[]" when none), or the operation's failure text.
Result<CommandAnswer> respond_folder_list(const Result<std::vector<std::string>>& result);

}  // namespace torvel
