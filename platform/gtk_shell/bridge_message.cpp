// Reading the page's bridge messages; every refusal is an answer to the page, never a failure of
// the program.
#include "platform/gtk_shell/bridge_message.h"

namespace torvel {

namespace {

// Returns only the error side, which converts to whichever expected type the calling function
// returns.
tl::unexpected<std::string> refused(std::string why) {
  return tl::make_unexpected("bridge message refused: " + why);
}

// The name member of a call ("cmd" or "op"): a text that is not empty.
tl::expected<std::string, std::string> name_of(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  // The order of the tests matters: get_ref throws on a value that is not a string, so is_string
  // has to come first.
  if (it == message.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return refused(std::string("\"") + key + "\" must be a name");
  }
  return it->get<std::string>();
}

// Absent and null args both come back as a null value, which leaves the choice of a default to the
// caller.
tl::expected<nlohmann::json, std::string> args_of(const nlohmann::json& message) {
  auto it = message.find("args");
  if (it == message.end() || it->is_null()) return nlohmann::json();
  if (!it->is_object()) return refused("\"args\" must be an object");
  return *it;
}

}  // namespace

tl::expected<BridgeCall, std::string> parse_bridge_message(std::string_view json_text) {
  // Checked before parsing, so an oversized text is never built into a JSON tree; a text of
  // exactly the limit passes.
  if (json_text.size() > kMaxBridgeMessageBytes) {
    return refused("larger than " + std::to_string(kMaxBridgeMessageBytes) + " bytes");
  }
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  nlohmann::json message = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return refused("not JSON");
  if (!message.is_object()) return refused("not an object");
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return refused("\"kind\" must be \"invoke\" or \"op\"");
  // Read before the kind is compared, so a message with both bad args and an unknown kind is
  // refused for its args.
  auto args = args_of(message);
  if (!args) return tl::make_unexpected(std::move(args.error()));
  if (*kind == "invoke") {
    auto cmd = name_of(message, "cmd");
    if (!cmd) return tl::make_unexpected(std::move(cmd.error()));
    return BridgeInvoke{std::move(*cmd), std::move(*args)};
  }
  if (*kind == "op") {
    auto op = name_of(message, "op");
    if (!op) return tl::make_unexpected(std::move(op.error()));
    // Only this branch replaces null: {"kind":"op","op":"x"} gets {} as args, while an invoke
    // without args keeps null.
    if (args->is_null()) *args = nlohmann::json::object();
    return BridgeOp{std::move(*op), std::move(*args)};
  }
  return refused("\"kind\" must be \"invoke\" or \"op\"");
}

}  // namespace torvel
