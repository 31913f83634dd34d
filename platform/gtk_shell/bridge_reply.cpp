// Turning command answers into what the page's promise settles with.
#include "platform/gtk_shell/bridge_reply.h"

#include <glib.h>

namespace torvel {

namespace {

std::string mended_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// {key: the value of `json_text`}, or our refusal when JavaScript cannot read the text. The text
// is read on its own, so no answer can add members of its own to the wrapper.
tl::expected<JSCValue*, std::string> wrapped_value(JSCContext* context, const char* key,
                                                   const std::string& json_text) {
  JSCValue* value = jsc_value_new_from_json(context, json_text.c_str());
  if (JSCException* exception = jsc_context_get_exception(context); exception != nullptr || value == nullptr) {
    jsc_context_clear_exception(context);
    if (value != nullptr) g_object_unref(value);
    return tl::make_unexpected(std::string("the command's answer is not JSON the page can read"));
  }
  JSCValue* wrapper = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(wrapper, key, value);
  g_object_unref(value);
  return wrapper;
}

}  // namespace

tl::expected<JSCValue*, std::string> bridge_reply_value(JSCContext* context, CommandAnswer answer) {
  switch (answer.kind) {
    case CommandAnswer::Kind::Failure: return tl::make_unexpected(mended_utf8(answer.text));
    case CommandAnswer::Kind::Bytes: {
      gchar* base64 = g_base64_encode(answer.bytes.data(), answer.bytes.size());
      std::string text = std::string("\"") + base64 + "\"";
      g_free(base64);
      return wrapped_value(context, "bytes", text);
    }
    case CommandAnswer::Kind::Json:
      return wrapped_value(context, "value", answer.text.empty() ? std::string("null") : answer.text);
  }
  return tl::make_unexpected(std::string("unknown answer kind"));
}

CommandAnswer folder_pick_answer(const std::optional<std::string>& folder) {
  if (!folder) return CommandAnswer::json("null");
  if (!g_utf8_validate(folder->data(), static_cast<gssize>(folder->size()), nullptr)) {
    return CommandAnswer::failure("the chosen folder's name is not valid UTF-8");
  }
  return CommandAnswer::json(nlohmann::json(*folder).dump());
}

}  // namespace torvel
