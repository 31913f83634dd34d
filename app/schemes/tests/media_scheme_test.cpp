// The media scheme on a fixture library: every range form on a 1,000-byte file and the open
// range of a 20 MB one, the downscaling rule on a 6000 x 4000 photo turned by its EXIF
// orientation, the failure statuses, and bad addresses that must reach no other file.
#include "app/schemes/media_scheme.h"

#include <gtest/gtest.h>

#include "app/schemes/tests/scheme_fixture.h"
#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/thumbnails/video_services.h"

namespace torvel {
namespace {

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 255);
  return b;
}

SchemeHeaders file_headers(const std::string& mime) {
  return {{"Access-Control-Allow-Origin", "*"},
          {"Cache-Control", "max-age=60"},
          {"Content-Type", mime},
          {"Accept-Ranges", "bytes"}};
}

// `jpeg` with an APP1 segment right after its SOI whose little-endian TIFF block holds one entry:
// Orientation `orientation`.
Bytes with_orientation(const Bytes& jpeg, std::uint8_t orientation) {
  const Bytes app1 = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,           0,        // length 34
                      'I',  'I',  42,   0,    8,   0,   0,   0,                          // TIFF header, IFD at 8
                      1,    0,                                                           // one entry
                      0x12, 0x01, 3,    0,    1,   0,   0,   0,   orientation, 0, 0, 0,  // 0x0112 SHORT x1
                      0,    0,    0,    0};                                              // no next IFD
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

const SchemeHeaders kJpegHeaders = {
    {"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "max-age=60"}, {"Content-Type", "image/jpeg"}};

class MediaScheme : public SchemeLibrary {
 protected:
  ServedAnswer media(std::int64_t id, std::optional<std::uint32_t> max = std::nullopt,
                     std::optional<std::string> range = std::nullopt, const FfmpegEnv& env = FfmpegEnv{}) {
    return read_answer(
        serve_media_request(MediaRequest{paths_, id, max, std::move(range)}, env, with_video_stand_ins({})));
  }
};

TEST_F(MediaScheme, RangeFormsOnAThousandByteFile) {
  const Bytes file = pattern(1000);
  add_media(1, "small.png", &file);
  struct Case {
    std::optional<std::string> range;
    int status;
    std::size_t first, last;  // the bytes answered, when 200 or 206
    std::string content_range;
  };
  const std::vector<Case> cases = {
      {"bytes=0-", 206, 0, 999, "bytes 0-999/1000"},
      {"bytes=100-199", 206, 100, 199, "bytes 100-199/1000"},
      {"bytes=0-0", 206, 0, 0, "bytes 0-0/1000"},
      {"bytes=999-", 206, 999, 999, "bytes 999-999/1000"},
      {"bytes=990-5000", 206, 990, 999, "bytes 990-999/1000"},
      {"bytes=-500", 206, 500, 999, "bytes 500-999/1000"},
      {"bytes=-5000", 206, 0, 999, "bytes 0-999/1000"},
      {"bytes= 10 - 19 ", 206, 10, 19, "bytes 10-19/1000"},
      {"bytes=+10-19", 206, 10, 19, "bytes 10-19/1000"},
      // Not a byte range, or several: the whole file.
      {std::nullopt, 200, 0, 999, ""},
      {"Bytes=0-", 200, 0, 999, ""},
      {"bytes", 200, 0, 999, ""},
      {"items=0-5", 200, 0, 999, ""},
      {"bytes=0-9,20-29", 200, 0, 999, ""},
      // Outside the file or malformed: refused.
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=5000-", 416, 0, 0, "bytes */1000"},
      {"bytes=100-50", 416, 0, 0, "bytes */1000"},
      {"bytes=-0", 416, 0, 0, "bytes */1000"},
      {"bytes=", 416, 0, 0, "bytes */1000"},
      {"bytes=-", 416, 0, 0, "bytes */1000"},
      {"bytes=10", 416, 0, 0, "bytes */1000"},
      {"bytes=abc-", 416, 0, 0, "bytes */1000"},
      {"bytes=1-x", 416, 0, 0, "bytes */1000"},
      {"bytes=-1-2", 416, 0, 0, "bytes */1000"},
      {"bytes=18446744073709551616-", 416, 0, 0, "bytes */1000"},
  };
  for (const Case& c : cases) {
    const std::string label = c.range.value_or("(none)");
    const ServedAnswer a = media(1, std::nullopt, c.range);
    ASSERT_EQ(a.status, c.status) << label;
    if (c.status == 416) {
      EXPECT_EQ(a.headers, (SchemeHeaders{{"Content-Range", c.content_range}})) << label;
      EXPECT_TRUE(a.body.empty()) << label;
      continue;
    }
    SchemeHeaders want = file_headers("image/png");
    if (c.status == 206) want.emplace_back("Content-Range", c.content_range);
    EXPECT_EQ(a.headers, want) << label;
    EXPECT_EQ(a.body, Bytes(file.begin() + c.first, file.begin() + c.last + 1)) << label;
  }
}

TEST_F(MediaScheme, AnOpenRangeOfALargeFileIsCutAtEightMebibytesAndStreamed) {
  const Bytes file = pattern(20'000'000);
  add_media(1, "big.gif", &file);
  SchemeResponse response = serve_media_request(MediaRequest{paths_, 1, std::nullopt, "bytes=0-"}, FfmpegEnv{},
                                                with_video_stand_ins({}));
  ASSERT_TRUE(response.body_source);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.body_source->size(), 8'388'608u);
  const ServedAnswer a = read_answer(std::move(response));
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.headers.back(), (std::pair<std::string, std::string>{"Content-Range", "bytes 0-8388607/20000000"}));
  EXPECT_EQ(a.body, Bytes(file.begin(), file.begin() + 8'388'608));
  // The rest of the file, when the video element asks for it.
  EXPECT_EQ(media(1, std::nullopt, "bytes=16777216-").body, Bytes(file.begin() + 16'777'216, file.end()));
}

TEST_F(MediaScheme, EmptyFilesAnswerWholeButRefuseEveryRange) {
  const Bytes none;
  add_media(1, "empty.png", &none);
  const ServedAnswer whole = media(1);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body.empty());
  EXPECT_EQ(media(1, std::nullopt, "bytes=0-").status, 416);
}

TEST_F(MediaScheme, LargeJpegsAreTurnedUprightAtTheSizesMaxAllows) {
  const Bytes plain =
      *encode_jpeg(Rgb8Image{6000, 4000, std::vector<std::uint8_t>(std::size_t{6000} * 4000 * 3, 120)}, 80);
  const Bytes photo = with_orientation(plain, 6);
  ASSERT_EQ(read_exif_orientation(photo), 6);
  add_media(1, "photo.jpg", &photo);
  const Bytes png = pattern(300);
  add_media(2, "small.png", &png);
  struct Case {
    std::optional<std::uint32_t> max;
    std::uint32_t width, height;  // 0: the file as it is
  };
  const std::vector<Case> cases = {
      {2000u, 1500, 2250},  // scale 3/8: 2250 is the smallest long edge of at least 2000
      {3000u, 2000, 3000},  // 6000 is 2 x 3000: scale 1/2
      {0u, 500, 750},       // the smallest scale, 1/8
      {3001u, 0, 0},        // 6000 is less than 6002
      {4294967295u, 0, 0}, {std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    const ServedAnswer a = media(1, c.max);
    ASSERT_EQ(a.status, 200) << c.max.value_or(1);
    if (c.width == 0) {
      EXPECT_EQ(a.headers, file_headers("image/jpeg"));
      EXPECT_EQ(a.body, photo);
      continue;
    }
    EXPECT_EQ(a.headers, kJpegHeaders);
    EXPECT_EQ(read_exif_orientation(a.body), 1);  // no EXIF left to turn it again
    auto picture = decode_jpeg_scaled(a.body, 4294967295u);
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::make_pair(picture->width, picture->height), std::make_pair(c.width, c.height)) << *c.max;
  }
  // Only JPEG files are re-encoded.
  const ServedAnswer png_answer = media(2, 100u);
  EXPECT_EQ(png_answer.headers, file_headers("image/png"));
  EXPECT_EQ(png_answer.body, png);
}

TEST_F(MediaScheme, FailuresAreBareStatuses) {
  const Bytes bytes = pattern(100);
  add_media(1, "gone.jpg", nullptr);
  add_media(2, "scan.tif", &bytes);
  add_media(3, "clip.avi", &bytes, 1);
  add_media(4, "broken.cr2", &bytes);
  const FfmpegEnv some_ffmpeg{std::filesystem::path("/bin/false"), {}};
  struct Case {
    std::int64_t id;
    const FfmpegEnv* env;
    int status;
  };
  const FfmpegEnv no_ffmpeg{};
  const std::vector<Case> cases = {
      {1, &no_ffmpeg, 404},                          // the file was deleted
      {99, &no_ffmpeg, 404},                         // no such media
      {-1, &no_ffmpeg, 404},  {2, &no_ffmpeg, 415},  // tif is not shown
      {3, &no_ffmpeg, 415},                          // no proxy can be made without ffmpeg
      {3, &some_ffmpeg, 409},                        // the proxy is not made yet
      {4, &no_ffmpeg, 415},                          // a raw file that does not decode
  };
  for (const Case& c : cases) {
    const ServedAnswer a = media(c.id, std::nullopt, "bytes=0-", *c.env);
    EXPECT_EQ(a.status, c.status) << c.id;
    EXPECT_TRUE(a.headers.empty()) << c.id;
    EXPECT_TRUE(a.body.empty()) << c.id;
  }
}

TEST_F(MediaScheme, BadAddressesThroughTheShellReachNoOtherFile) {
  const Bytes file = pattern(1000);
  add_media(1, "small.png", &file);
  write_test_file(dir_ / "secret.png", pattern(10));
  serve_schemes();
  const auto before = tree_state(dir_);
  struct Case {
    std::string scheme, path, query;
    std::string range;
    int status;
  };
  const std::vector<Case> cases = {
      {"media", "/../secret.png", "", "", 404},
      {"media", "/..%2Fsecret.png", "", "", 404},
      {"media", "/%31", "", "", 404},
      {"media", std::string("/1\0", 3), "", "", 404},
      {"media", "/1/../../secret.png", "", "", 404},
      {"media", "/99999999999999999999", "", "", 404},
      {"media", "/-1", "", "", 404},
      {"media", "/-9223372036854775808", "", "", 404},
      {"media", "/1", "max=%00", "", 200},
      {"media", "/1", "", "bytes=-1-2", 416},
      {"media", "/1", "", "bytes=99999999999999999999-", 416},
      {"media", "/1", "", std::string("bytes=0-\0", 9), 200},  // not text: as if absent
      {"thumb", "/../1", "", "", 404},
      {"thumb", "/e..%2F1", "", "", 404},
      {"face", "/%2e%2e", "", "", 404},
  };
  for (const Case& c : cases) {
    SchemeHeaders headers;
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    const ServedAnswer a = ask(c.scheme, c.path, c.query, headers);
    EXPECT_EQ(a.status, c.status) << c.scheme << c.path << c.range;
    if (a.status == 200) {
      EXPECT_EQ(a.body, file) << c.path;
    }
  }
  EXPECT_EQ(tree_state(dir_), before);
  // And a good request through the shell answers the file by range.
  const ServedAnswer ok = ask("media", "/1", "", {{"range", "bytes=0-9"}});
  EXPECT_EQ(ok.status, 206);
  EXPECT_EQ(ok.body, Bytes(file.begin(), file.begin() + 10));
}

}  // namespace
}  // namespace torvel
