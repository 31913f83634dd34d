// Real ONNX Runtime sessions on the stand-in face models written at build time.
#include "platform/onnx/onnx_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace torvel {
namespace {

// Runs the session code against a real runtime library and model files: declared shapes, a good
// and a refused run, failures before a session exists, and the kept load outcome. The fixture asks
// for the runtime before each test, but only the first request in the process opens the library.
const std::string kModels = TORVEL_TEST_FACE_MODELS;

class OnnxSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(load_onnx_runtime(TORVEL_TEST_ORT_LIBRARY)); }
};

TEST_F(OnnxSessionTest, DescribesTheModelsFixedShapes) {
  auto detector = create_onnx_session(kModels + "/face_detection_yunet_2023mar.onnx", false);
  ASSERT_TRUE(detector) << detector.error();
  ASSERT_EQ((*detector)->inputs().size(), 1u);
  EXPECT_EQ((*detector)->inputs()[0].name, "input");
  EXPECT_EQ((*detector)->inputs()[0].shape, (std::vector<std::int64_t>{1, 3, 640, 640}));
  ASSERT_EQ((*detector)->outputs().size(), 12u);
  EXPECT_EQ((*detector)->outputs()[0].name, "cls_8");
  EXPECT_EQ((*detector)->outputs()[11].name, "kps_32");
  EXPECT_EQ((*detector)->outputs()[11].shape, (std::vector<std::int64_t>{1, 400, 10}));
}

TEST_F(OnnxSessionTest, RunsAndRefusesAnotherShapeWithTheRuntimesOwnText) {
  auto embedder = create_onnx_session(kModels + "/face_recognition_sface_2021dec.onnx", false);
  ASSERT_TRUE(embedder) << embedder.error();
  std::vector<float> face(3 * 112 * 112, 130.0f);
  const std::vector<std::int64_t> shape{1, 3, 112, 112};
  // The empty name list asks for every output; this model has one.
  auto out = (*embedder)->run("data", face, shape, {});
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].values.size(), 128u);
  // The expected value is about 15.811.
  EXPECT_NEAR((*out)[0].values[0], 100.0f / std::sqrt(40.0f), 1e-3);

  // The buffer matches its own shape (12,288 values), so the tensor itself is well formed and the
  // refusal comes from the model's declared input size.
  std::vector<float> small(3 * 64 * 64, 0.0f);
  const std::vector<std::int64_t> small_shape{1, 3, 64, 64};
  auto refused = (*embedder)->run("data", small, small_shape, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Got invalid dimensions for input: data"), std::string::npos) << refused.error();
  // The session stays usable after a refused run.
  EXPECT_TRUE((*embedder)->run("data", face, shape, {}));
}

TEST_F(OnnxSessionTest, FailuresBeforeASessionExists) {
  auto missing = create_onnx_session("/nowhere/model.onnx", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "File at `/nowhere/model.onnx` does not exist");

  auto directml = create_onnx_session(kModels + "/face_detection_yunet_2023mar.onnx", true);
  ASSERT_FALSE(directml);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // reason's wording open.
  EXPECT_EQ(directml.error().rfind("DirectML: ", 0), 0u) << directml.error();

  // A folder passes the existence check, so this failure comes from the runtime and its text is
  // not pinned.
  auto not_a_model = create_onnx_session(kModels, false);  // a folder
  EXPECT_FALSE(not_a_model);
}

TEST_F(OnnxSessionTest, TheFirstLoadOutcomeIsKeptForTheProcess) {
  // A file that is no library at all changes nothing once the runtime was loaded.
  EXPECT_TRUE(load_onnx_runtime("/nowhere/libonnxruntime.so.1"));
}

}  // namespace
}  // namespace torvel
