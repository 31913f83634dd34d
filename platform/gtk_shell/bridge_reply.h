// The page's side of one answer: a command's answer becomes the value its promise resolves with
// (the JSON value itself, or an ArrayBuffer holding the raw bytes) or the text it is rejected with.
//
// WebKit carries a reply to the page as plain data only (an ArrayBuffer arrives as an empty
// object), so every successful reply travels wrapped, {"value": VALUE} or {"bytes": BASE64}, and
// the page's own script kBridgeReplyScriptPath among the app origin's files (built from
// ui/src/bridge/webkit.ts), which the shell runs at the start of every page, unwraps it before
// the page's promise settles: the page sees the value itself, or an ArrayBuffer of the bytes. The
// wrapping is built in the JavaScript context of the message being answered; it needs no display.
#pragma once

#include <optional>
#include <string>

#include <jsc/jsc.h>
#include <tl/expected.hpp>

#include "platform/shell/shell.h"

namespace torvel {

// The app origin's file that unwraps the replies of the handler "torvel" in the page.
inline constexpr const char* kBridgeReplyScriptPath = "/bridge-reply.js";

// The wrapped value for `answer`, owned by the caller (one reference), or the error text the page gets:
// the answer's own text for a failure, a text of ours for JSON that JavaScript cannot read. Error
// texts that are not valid UTF-8 are mended, so the page still receives them.
tl::expected<JSCValue*, std::string> bridge_reply_value(JSCContext* context, CommandAnswer answer);

// The answer of the folder picker: the folder's path as a JSON text, null when cancelled, and a
// failure for a path JavaScript cannot hold as text (not valid UTF-8).
CommandAnswer folder_pick_answer(const std::optional<std::string>& folder);

}  // namespace torvel
