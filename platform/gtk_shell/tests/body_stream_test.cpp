// The stream a web view reads a streamed scheme answer through: every byte in order, in pieces no
// larger than the shell's, and a failing source fails the read instead of ending it quietly.
#include "platform/gtk_shell/body_stream.h"

#include <gtest/gtest.h>

#include "platform/shell/tests/pattern_body.h"

namespace torvel {
namespace {

std::string read_all(GInputStream* stream, GError** error) {
  std::string out;
  char buffer[1 << 20];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, error);
    if (n <= 0) return n < 0 ? std::string() : out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(BodyStream, PullsEveryByteInBoundedPiecesAndFailsWithTheSource) {
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{kBodyChunkBytes},
                             std::uint64_t{3 * kBodyChunkBytes + 17}}) {
    auto source = std::make_shared<shell_test::PatternBody>(size);
    GInputStream* stream = body_source_stream(source);
    GError* error = nullptr;
    EXPECT_TRUE(read_all(stream, &error) == shell_test::pattern_text(size)) << size;
    EXPECT_EQ(error, nullptr);
    EXPECT_LE(source->largest_ask, kBodyChunkBytes);
    g_object_unref(stream);
  }
  GInputStream* failing = body_source_stream(std::make_shared<shell_test::PatternBody>(kBodyChunkBytes * 2, 5));
  GError* error = nullptr;
  char buffer[64];
  EXPECT_EQ(g_input_stream_read(failing, buffer, sizeof buffer, nullptr, &error), 64);
  EXPECT_EQ(g_input_stream_read(failing, buffer, sizeof buffer, nullptr, &error), -1);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message, "the disk went away");
  g_error_free(error);
  g_object_unref(failing);
}

}  // namespace
}  // namespace torvel
