/*
 * Tests parse_bridge_message on plain strings, with no web view running. Accepted messages are
 * checked through the variant alternative they produce, refused ones through their error text. The
 * last test builds a message just over the size limit.
 */
#include "platform/gtk_shell/bridge_message.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

TEST(BridgeMessage, ReadsTheTwoFormsTheWebkitTransportSends) {
  auto invoke = parse_bridge_message(R"({"kind":"invoke","cmd":"grid","args":{"limit":5}})");
  // An assertion rather than an expectation, because the lines after it dereference the result.
  ASSERT_TRUE(invoke.has_value()) << invoke.error();
  const auto& call = std::get<BridgeInvoke>(*invoke);
  EXPECT_EQ(call.cmd, "grid");
  EXPECT_EQ(call.args, nlohmann::json({{"limit", 5}}));

  // A command sent without arguments gets null; an operation always gets an object.
  auto bare = parse_bridge_message(R"({"kind":"invoke","cmd":"config"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(std::get<BridgeInvoke>(*bare).args.is_null());
  auto op = parse_bridge_message(R"({"kind":"op","op":"minimize","args":null})");
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(std::get<BridgeOp>(*op).op, "minimize");
  EXPECT_EQ(std::get<BridgeOp>(*op).args, nlohmann::json::object());
}

TEST(BridgeMessage, RefusesWhatIsNotACall) {
  struct Case {
    std::string text;
    std::string why;
  };
  // `why` is only the part of the error that tells the cases apart, so the wording round it may
  // change. The cases cover broken JSON, a top level that is no object, and then each member
  // missing or of the wrong type.
  const std::vector<Case> cases = {
      {"", "not JSON"},
      {"{\"kind\":", "not JSON"},
      {"42", "not an object"},
      {"[\"invoke\",\"config\"]", "not an object"},
      {R"({"cmd":"config"})", "\"kind\""},
      {R"({"kind":"call","cmd":"config"})", "\"kind\""},
      {R"({"kind":7,"cmd":"config"})", "\"kind\""},
      {R"({"kind":"invoke"})", "\"cmd\" must be a name"},
      {R"({"kind":"invoke","cmd":""})", "\"cmd\" must be a name"},
      {R"({"kind":"invoke","cmd":["grid"]})", "\"cmd\" must be a name"},
      {R"({"kind":"invoke","cmd":"grid","args":[1]})", "\"args\" must be an object"},
      {R"({"kind":"invoke","cmd":"grid","args":"x"})", "\"args\" must be an object"},
      {R"({"kind":"op","args":{}})", "\"op\" must be a name"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_bridge_message(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_NE(parsed.error().find(c.why), std::string::npos) << c.text << " -> " << parsed.error();
    // Every refusal must start with the same prefix, whatever its reason.
    EXPECT_EQ(parsed.error().rfind("bridge message refused: ", 0), 0u) << parsed.error();
  }
}

TEST(BridgeMessage, RefusesAMessageOverTheLimitBeforeReadingIt) {
  const std::string head = R"({"kind":"invoke","cmd":"set_app_options","args":{"x":")";
  // The closing "}} adds 3 bytes where the filler left room for 2, so the text is one byte over
  // the limit. It is otherwise well-formed JSON, which leaves size as the only reason to refuse
  // it.
  const std::string text = head + std::string(kMaxBridgeMessageBytes - head.size() - 2, 'a') + "\"}}";
  ASSERT_EQ(text.size(), kMaxBridgeMessageBytes + 1);
  auto refused = parse_bridge_message(text);
  ASSERT_FALSE(refused.has_value());
  // The number is written out, so changing kMaxBridgeMessageBytes means changing this line too.
  EXPECT_EQ(refused.error(), "bridge message refused: larger than 16777216 bytes");
}

}  // namespace
}  // namespace torvel
