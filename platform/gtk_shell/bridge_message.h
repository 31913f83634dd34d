// The page's messages to the desktop window's bridge, as ui/src/bridge/webkit.ts sends them: one
// script message per call to the handler "torvel", either
//   {"kind":"invoke","cmd":NAME,"args":{...}}   a program command (args may be absent or null)
//   {"kind":"op","op":NAME,"args":{...}}        an operation of the shell on the calling window
// This file only reads the message; who may send what is window_grants.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace torvel {

// The largest message the bridge takes, measured as its JSON text. Far above any argument record
// the page sends (a selection of every item of a large library), far below what would let a page
// make the program hold gigabytes.
inline constexpr std::size_t kMaxBridgeMessageBytes = 16u * 1024u * 1024u;

struct BridgeInvoke {
  std::string cmd;
  nlohmann::json args;  // an object, or null when the page sent none
};

struct BridgeOp {
  std::string op;
  nlohmann::json args;  // always an object ({} when the page sent none)
};

using BridgeCall = std::variant<BridgeInvoke, BridgeOp>;

// Reads one message from its JSON text. Fails, with the text the page's promise is rejected with,
// when the text is larger than kMaxBridgeMessageBytes, is not JSON, or is not one of the two forms
// above (unknown kind, a missing or empty name, args that are neither an object nor null).
tl::expected<BridgeCall, std::string> parse_bridge_message(std::string_view json_text);

}  // namespace torvel
