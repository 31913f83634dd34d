#include "platform/gtk_shell/bridge_reply.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace torvel {
namespace {

// The page's reply script as the page build wrote it.
std::string page_reply_script() {
  std::ifstream in(std::string(TORVEL_BINARY_DIR) + "/app/ui_assets/dist" + kBridgeReplyScriptPath);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A JavaScript context of its own standing in for a page: a message handler whose postMessage
// resolves with the reply the shell made, and the page's reply script over it, so each case
// shows what the page's promise settles with.
class BridgeReplyTest : public ::testing::Test {
 protected:
  BridgeReplyTest() {
    run("globalThis.window = globalThis;"
        "function Handler() {}"
        "Handler.prototype.postMessage = function () { return Promise.resolve(globalThis.reply); };"
        "window.webkit = { messageHandlers: { torvel: new Handler() } };");
    const std::string script = page_reply_script();
    EXPECT_FALSE(script.empty()) << "the page build's " << kBridgeReplyScriptPath;
    run(script.c_str());
  }
  ~BridgeReplyTest() override { g_object_unref(context_); }

  std::string run(const char* script) {
    JSCValue* value = jsc_context_evaluate(context_, script, -1);
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    }
    gchar* text = jsc_value_to_string(value);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(value);
    return out;
  }

  // The JSON text of what the page receives, "ArrayBuffer:" and its bytes, or "error: TEXT".
  std::string page_sees(CommandAnswer answer) {
    auto value = bridge_reply_value(context_, std::move(answer));
    if (!value) return "error: " + value.error();
    jsc_context_set_value(context_, "reply", *value);
    g_object_unref(*value);
    run("globalThis.seen = 'unsettled';"
        "window.webkit.messageHandlers.torvel.postMessage({}).then((v) => { globalThis.seen = v; });");
    return run(
        "seen instanceof ArrayBuffer ? 'ArrayBuffer:' + new Uint8Array(seen).join(',') : JSON.stringify(seen)");
  }

  JSCContext* context_ = jsc_context_new();
};

TEST_F(BridgeReplyTest, GivesThePageItsThreeAnswerForms) {
  struct Case {
    CommandAnswer answer;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {CommandAnswer::json(R"({"a":[1,2.5,"x"],"b":null})"), R"({"a":[1,2.5,"x"],"b":null})"},
      {CommandAnswer::json("null"), "null"},
      {CommandAnswer::json(""), "null"},
      {CommandAnswer::json("\"日本語\""), "\"日本語\""},
      {CommandAnswer::raw(Bytes{'G', 0, 'R', 0xff}), "ArrayBuffer:71,0,82,255"},
      {CommandAnswer::raw(Bytes{}), "ArrayBuffer:"},
      // An answer cannot pass itself off as bytes: it is read on its own, then wrapped.
      {CommandAnswer::json(R"({"bytes":"AAAA"})"), R"({"bytes":"AAAA"})"},
      {CommandAnswer::json(R"(1,"bytes":"AAAA")"), "error: the command's answer is not JSON the page can read"},
      {CommandAnswer::failure("Command nope not found"), "error: Command nope not found"},
      {CommandAnswer::failure("bad \xff name"), "error: bad \xef\xbf\xbd name"},
      {CommandAnswer::json("{not json"), "error: the command's answer is not JSON the page can read"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_sees(c.answer), c.seen) << c.answer.text;
}

TEST_F(BridgeReplyTest, ABadAnswerLeavesTheContextUsable) {
  EXPECT_EQ(page_sees(CommandAnswer::json("[1,")), "error: the command's answer is not JSON the page can read");
  EXPECT_EQ(page_sees(CommandAnswer::json("[1]")), "[1]");
}

TEST(FolderPickAnswer, AnswersThePathNullOrARefusal) {
  EXPECT_EQ(folder_pick_answer(std::nullopt).text, "null");
  const CommandAnswer picked = folder_pick_answer(std::string("/home/u/写真 \"2024\""));
  EXPECT_EQ(picked.kind, CommandAnswer::Kind::Json);
  EXPECT_EQ(picked.text, "\"/home/u/写真 \\\"2024\\\"\"");
  EXPECT_EQ(folder_pick_answer(std::string("/home/u/\xff")).kind, CommandAnswer::Kind::Failure);
}

}  // namespace
}  // namespace torvel
