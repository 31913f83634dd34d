// The face runtime against hand-worked values: the decoding of the detector's outputs, the
// suppression, the alignment's transform, and whole photos through real ONNX Runtime sessions on the
// stand-in models (a bright 96-pixel square on a dark ground is one face, its colour its identity).
#include "indexer/faces/face_runtime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "indexer/faces/face_align.h"
#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/jpeg_codec.h"

namespace torvel {
namespace {

const std::string kModels = TORVEL_TEST_FACE_MODELS;

TEST(FaceDecoding, CellsBecomeCandidatesInTensorPixels) {
  // A 16 x 16 tensor at stride 8: 2 x 2 cells. Cell 2 (row 1, col 0) scores sqrt(0.64 * 1) = 0.8
  // exactly and is kept; cell 3 scores sqrt(0.63) and is not; cls and obj are clamped to 0..1.
  std::vector<float> cls{0, 0, 0.64f, 0.63f}, obj{1, 1, 1, 2};
  std::vector<float> bbox(16, 0.0f), kps(40, 0.0f);
  bbox[8] = 0.5f;
  bbox[9] = 0.5f;
  bbox[10] = 0.0f;
  bbox[11] = std::log(2.0f);
  for (int j = 0; j < 10; ++j) kps[20 + j] = 0.1f * static_cast<float>(j);
  std::vector<FaceCandidate> out;
  decode_stride({8, cls, obj, bbox, kps}, 16, 16, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].score, 0.8f);
  EXPECT_FLOAT_EQ(out[0].x, 0.0f);  // centre (0 + 0.5) * 8 = 4, width 8
  EXPECT_FLOAT_EQ(out[0].y, 4.0f);  // centre (1 + 0.5) * 8 = 12, height 16
  EXPECT_FLOAT_EQ(out[0].w, 8.0f);
  EXPECT_NEAR(out[0].h, 16.0f, 1e-4);
  EXPECT_FLOAT_EQ(out[0].landmarks[0], 0.0f);  // (0 + 0.0) * 8
  EXPECT_FLOAT_EQ(out[0].landmarks[1], (1 + 0.1f) * 8);
  EXPECT_FLOAT_EQ(out[0].landmarks[8], (0 + 0.8f) * 8);
  EXPECT_FLOAT_EQ(out[0].landmarks[9], (1 + 0.9f) * 8);

  // Outputs shorter than the grid are read only as far as they go.
  std::vector<FaceCandidate> none;
  decode_stride({8, std::span(cls).first(2), obj, bbox, kps}, 16, 16, none);
  EXPECT_TRUE(none.empty());
}

TEST(FaceDecoding, SuppressionKeepsTheBestAndDropsOverlapsFromThreeTenths) {
  auto box = [](float x, float w, float score) {
    FaceCandidate c;
    c.x = x;
    c.w = w;
    c.h = 1;
    c.score = score;
    return c;
  };
  struct Case {
    const char* name;
    std::vector<FaceCandidate> in;
    std::vector<float> kept_x;
  };
  const std::vector<Case> cases = {
      // (0,0,10,1) and (0,0,3,1) overlap by 3 / 10 exactly.
      {"overlap of exactly 0.3 drops", {box(0, 10, 0.9f), box(0, 3, 0.85f)}, {0}},
      {"sorted by score first", {box(0, 3, 0.85f), box(0, 10, 0.9f)}, {0}},
      {"equal scores keep the first decoded", {box(1, 10, 0.9f), box(0, 10, 0.9f)}, {1}},
      {"apart both stay, best first", {box(20, 5, 0.81f), box(0, 5, 0.95f)}, {0, 20}},
      {"not finite or empty is dropped",
       {box(0, 0, 0.9f), box(NAN, 5, 0.9f), box(5, 5, NAN), box(9, 5, 0.9f)},
       {9}},
  };
  for (const Case& c : cases) {
    std::vector<float> xs;
    for (const FaceCandidate& k : suppress_overlaps(c.in)) xs.push_back(k.x);
    EXPECT_EQ(xs, c.kept_x) << c.name;
  }
}

TEST(FaceDecoding, ScalingAndTheDetectorTensor) {
  EXPECT_EQ(face_scaled_size(320, 240, 1280), (std::pair<std::uint32_t, std::uint32_t>{1280, 960}));
  EXPECT_EQ(face_scaled_size(1280, 854, 640), (std::pair<std::uint32_t, std::uint32_t>{640, 427}));
  EXPECT_EQ(face_scaled_size(10000, 1, 640), (std::pair<std::uint32_t, std::uint32_t>{640, 1}));

  Rgb8Image image{2, 1, {10, 20, 30, 40, 50, 60}};
  const std::vector<float> t = detector_tensor(image, 4, 2);  // padded to 4 x 2
  ASSERT_EQ(t.size(), 24u);
  EXPECT_EQ(std::vector<float>(t.begin(), t.begin() + 8), (std::vector<float>{30, 60, 0, 0, 0, 0, 0, 0}));  // blue
  EXPECT_EQ(std::vector<float>(t.begin() + 8, t.begin() + 10), (std::vector<float>{20, 50}));   // green
  EXPECT_EQ(std::vector<float>(t.begin() + 16, t.begin() + 18), (std::vector<float>{10, 40}));  // red
}

Rgb8Image gradient(std::uint32_t w, std::uint32_t h) {
  Rgb8Image image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x + y);
    }
  }
  return image;
}

// The template's five points, in the order of the detector's landmarks.
const std::array<float, 10> kTemplatePoints{38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                            71.7366f, 41.5493f, 92.3655f, 70.7299f, 92.2041f};

TEST(FaceAlignment, TheSimilarityTransformOfHandWorkedCases) {
  const Rgb8Image image = gradient(200, 200);
  // Landmarks on the template: the identity; output (u, v) is image (u, v).
  auto same = align_face(image, kTemplatePoints);
  ASSERT_TRUE(same);
  for (int v : {0, 40, 111}) {
    for (int u : {0, 57, 111}) {
      EXPECT_NEAR((*same)[static_cast<std::size_t>(v * 112 + u)], static_cast<float>(u), 0.02f) << u << "," << v;
      EXPECT_NEAR((*same)[static_cast<std::size_t>(112 * 112 + v * 112 + u)], static_cast<float>(v), 0.02f);
    }
  }
  // Twice the spread around the template's mean: a = 0.5, the image at half scale around (56.03, 71.90):
  // output u = 0 reads image x = 56.02616 - 2 * 56.02616.
  std::array<float, 10> twice{};
  const float mx = 56.02616f, my = 71.90078f;
  for (int j = 0; j < 5; ++j) {
    twice[2 * j] = mx + 2 * (kTemplatePoints[2 * j] - mx) + 40;  // shifted by 40 so it stays inside
    twice[2 * j + 1] = my + 2 * (kTemplatePoints[2 * j + 1] - my) + 40;
  }
  auto half = align_face(image, twice);
  ASSERT_TRUE(half);
  const float expect_x = 2 * (100 - mx) + mx + 40;  // output u = 100
  EXPECT_NEAR((*half)[static_cast<std::size_t>(72 * 112 + 100)], expect_x, 0.1f);
  // Outside the image is black, not the edge repeated: landmarks near the top-left corner.
  std::array<float, 10> corner = kTemplatePoints;
  for (float& v : corner) v -= 60;
  auto faded = align_face(image, corner);
  ASSERT_TRUE(faded);
  EXPECT_EQ((*faded)[0], 0.0f);
  // Five landmarks at one point cannot be aligned.
  std::array<float, 10> point{};
  point.fill(50.0f);
  auto refused = align_face(image, point);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "顔の位置合わせに失敗しました");
}

// A 640 x 480 picture (or another size, scaled) of dark ground with bright squares of 96 pixels at
// the given top-left corners (multiples of 32 in 640-pixel units).
struct Square {
  int x, y;
  std::uint8_t r, g, b;
};
Rgb8Image squares_picture(std::uint32_t w, std::uint32_t h, const std::vector<Square>& squares) {
  Rgb8Image image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, 10)};
  const double k = w / 640.0;
  for (const Square& s : squares) {
    for (int y = static_cast<int>(s.y * k); y < static_cast<int>((s.y + 96) * k); ++y) {
      for (int x = static_cast<int>(s.x * k); x < static_cast<int>((s.x + 96) * k); ++x) {
        std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
        p[0] = s.r;
        p[1] = s.g;
        p[2] = s.b;
      }
    }
  }
  return image;
}

class FaceRuntimeSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(load_onnx_runtime(TORVEL_TEST_ORT_LIBRARY));
    auto detector = create_onnx_session(kModels + "/face_detection_yunet_2023mar.onnx", false);
    auto embedder = create_onnx_session(kModels + "/face_recognition_sface_2021dec.onnx", false);
    ASSERT_TRUE(detector && embedder);
    runtime_.detector = std::move(*detector);
    runtime_.embedder = std::move(*embedder);
    runtime_.detector_input_size = std::pair<std::int64_t, std::int64_t>{640, 640};
    runtime_.provider = "CPU";
  }
  FaceRuntime runtime_;
};

TEST_F(FaceRuntimeSessions, BoxesComeBackAsFractionsOfTheUprightPhoto) {
  const std::vector<Square> two{{320, 160, 250, 40, 40}, {64, 288, 40, 40, 250}};
  struct Case {
    const char* name;
    Rgb8Image stored;
    std::uint16_t orientation;
  };
  std::vector<Case> cases;
  cases.push_back({"640 x 480 padded into the fixed 640 x 640", squares_picture(640, 480, two), 1});
  cases.push_back({"320 x 240 enlarged", squares_picture(320, 240, two), 1});
  // Stored on its side: turned back upright by orientation 6 before detection.
  cases.push_back({"orientation 6", apply_exif_orientation(squares_picture(640, 480, two), 8), 6});
  for (Case& c : cases) {
    auto jpeg = encode_jpeg(c.stored, 95);
    ASSERT_TRUE(jpeg);
    auto faces = detect_and_embed_faces(runtime_, *jpeg, c.orientation);
    ASSERT_TRUE(faces) << c.name << ": " << faces.error();
    ASSERT_EQ(faces->size(), 2u) << c.name;
    const DetectedFace& red = (*faces)[0].embedding[0] > (*faces)[0].embedding[80] ? (*faces)[0] : (*faces)[1];
    const DetectedFace& blue = &red == &(*faces)[0] ? (*faces)[1] : (*faces)[0];
    EXPECT_NEAR(red.x, 320.0f / 640, 1e-5) << c.name;
    EXPECT_NEAR(red.y, 160.0f / 480, 1e-5) << c.name;
    EXPECT_NEAR(red.w, 96.0f / 640, 1e-5) << c.name;
    EXPECT_NEAR(red.h, 96.0f / 480, 1e-5) << c.name;
    EXPECT_NEAR(blue.x, 64.0f / 640, 1e-5) << c.name;
    EXPECT_NEAR(blue.y, 288.0f / 480, 1e-5) << c.name;
    // One colour, one direction: unit length, the two colours far apart.
    float norm = 0, dot = 0;
    for (std::size_t i = 0; i < red.embedding.size(); ++i) {
      norm += red.embedding[i] * red.embedding[i];
      dot += red.embedding[i] * blue.embedding[i];
    }
    EXPECT_NEAR(norm, 1.0f, 1e-5) << c.name;
    EXPECT_LT(dot, 0.3f) << c.name;
  }
}

TEST_F(FaceRuntimeSessions, NoFaceIsAnEmptyListAndUndecodableBytesFail) {
  auto dark = encode_jpeg(squares_picture(640, 480, {}), 90);
  ASSERT_TRUE(dark);
  auto none = detect_and_embed_faces(runtime_, *dark, 1);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  auto refused = detect_and_embed_faces(runtime_, junk, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "画像をデコードできません");
}

}  // namespace
}  // namespace torvel
