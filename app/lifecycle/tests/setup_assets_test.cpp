// What the set-up step reads from disk for faces and tagging, and the shutdown's progress text.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/lifecycle/setup_assets.h"
#include "app/shutdown_progress.h"
#include "app/lifecycle/tests/lifecycle_fixture.h"

namespace torvel {
namespace {

using namespace torvel::testing;

// Builds small folder trees in a scratch directory and checks what the set-up functions make of
// them: which folder serves the face models, which runtime library goes with it, and whether
// tagging is prepared. For the face files only their presence as files matters, so one byte is
// enough; for tagging the contents of the markers and the requirements count. Writing a path again
// replaces its content, which is how a ready tagging tree is made stale. The last test covers the
// text and the state of the shutdown progress.
void touch(const fs::path& path, const std::string& bytes = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SetupAssets, FaceAssetsAreTheFirstCandidateHoldingAllThreeFilesAsFiles) {
  ScratchDir dir;
  const fs::path rejected = dir.path() / "a";  // the runtime library is a folder
  fs::create_directories(rejected / kFaceRuntimeLibrary);
  touch(rejected / kFaceDetectionModel);
  touch(rejected / kFaceRecognitionModel);
  const fs::path split = dir.path() / "b";  // models/ and ort/
  touch(split / "ort" / kFaceRuntimeLibrary);
  touch(split / "models" / kFaceDetectionModel);
  touch(split / "models" / kFaceRecognitionModel);
  const fs::path flat = dir.path() / "c";
  touch(flat / kFaceRuntimeLibrary);
  touch(flat / kFaceDetectionModel);
  touch(flat / kFaceRecognitionModel);

  // The order of the candidates decides: split and flat are both complete, and split comes first.
  EXPECT_EQ(find_face_assets_dir(std::nullopt, {rejected, split, flat}, {}), split);
  EXPECT_EQ(find_face_assets_dir(std::nullopt, {rejected, flat}, {}), flat);
  // With no complete candidate the first one is returned, so a result does not prove that the
  // files are there.
  EXPECT_EQ(find_face_assets_dir(std::nullopt, {rejected}, {}), rejected);
  // A folder given explicitly wins unchecked, even over a complete candidate.
  EXPECT_EQ(find_face_assets_dir(std::string("/nowhere"), {flat}, {}), fs::path("/nowhere"));
}

// The runtime library is the assets folder's own (in ort/ beside models/, or beside the models);
// only where the folder has none is it the first installed one present. A folder holding just the
// two models is then a face assets folder.
TEST(SetupAssets, ARuntimeTheAssetsFolderLacksIsTheInstalledOne) {
  ScratchDir dir;
  const fs::path installed = dir.path() / "usr" / "lib" / kFaceRuntimeLibrary;
  touch(installed);
  const fs::path not_installed = dir.path() / "opt" / kFaceRuntimeLibrary;
  const fs::path a_folder = dir.path() / "folder" / kFaceRuntimeLibrary;  // present, but not a file
  fs::create_directories(a_folder);
  // Only the last entry is a file, so choosing it shows that both an absent path and a folder are
  // passed over.
  const std::vector<fs::path> installs = {not_installed, a_folder, installed};

  const fs::path split = dir.path() / "split";  // models/ without ort/
  touch(split / "models" / kFaceDetectionModel);
  touch(split / "models" / kFaceRecognitionModel);
  const fs::path flat = dir.path() / "flat";  // the models alone
  touch(flat / kFaceDetectionModel);
  touch(flat / kFaceRecognitionModel);
  const fs::path own_split = dir.path() / "own-split";
  touch(own_split / "ort" / kFaceRuntimeLibrary);
  touch(own_split / "models" / kFaceDetectionModel);
  const fs::path own_flat = dir.path() / "own-flat";
  touch(own_flat / kFaceRuntimeLibrary);
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);

  // Where neither the folder nor the installs have a runtime, the expected path is one that does
  // not exist: under ort/ for a folder with models/, otherwise directly in the folder.
  const struct {
    fs::path assets;
    std::vector<fs::path> installs;
    fs::path runtime;
  } cases[] = {
      {split, installs, installed},
      {flat, installs, installed},
      {own_split, installs, own_split / "ort" / kFaceRuntimeLibrary},
      {own_flat, installs, own_flat / kFaceRuntimeLibrary},
      {empty, installs, installed},
      {split, {not_installed, a_folder}, split / "ort" / kFaceRuntimeLibrary},  // none present: the folder's
      {flat, {}, flat / kFaceRuntimeLibrary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assets.filename().string() + " with " + std::to_string(c.installs.size()) + " installs");
    EXPECT_EQ(face_asset_paths(c.assets, c.installs).runtime, c.runtime);
  }
  // Nothing is missing here although split has no runtime of its own, because the installed one
  // fills the gap.
  EXPECT_EQ(first_missing_face_file(face_asset_paths(split, installs)), std::nullopt);
  EXPECT_EQ(first_missing_face_file(face_asset_paths(split, {not_installed})),
            split / "ort" / kFaceRuntimeLibrary);
  // Its own runtime and the detection model are present, which leaves the recognition model as the
  // first one missing.
  EXPECT_EQ(first_missing_face_file(face_asset_paths(own_split, installs)),
            own_split / "models" / kFaceRecognitionModel);

  // The first two candidates lack models, so flat is the first that the installed runtime
  // completes.
  EXPECT_EQ(find_face_assets_dir(std::nullopt, {empty, own_split, flat, split}, installs), flat);
  // Without a usable install no candidate has all three files, and the choice falls back to the
  // first, empty as it is.
  EXPECT_EQ(find_face_assets_dir(std::nullopt, {empty, own_split, flat, split}, {not_installed}), empty);
  // The build's own install is the one looked at.
  ASSERT_EQ(installed_face_runtimes().size(), 1u);
  EXPECT_EQ(installed_face_runtimes()[0].filename(), kFaceRuntimeLibrary);
}

TEST(SetupAssets, TaggingIsReadyOnlyWhenEveryMarkerMatchesTheRequirements) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(auto_tag_readiness_text(""),
            "revision=914f7f89142e33e77833254d9c9b90c3cef7303b\nrequirements=cbf29ce484222325\n");

  ScratchDir dir;
  const fs::path script = dir.path() / "res" / "auto-tags" / "worker.py";
  touch(script);
  touch(script.parent_path() / "requirements.txt", "torch==2\n");
  // Made from the same bytes as requirements.txt, final newline included, since the marker holds a
  // hash of that content.
  const std::string ready = auto_tag_readiness_text("torch==2\n");
  const fs::path tagging = dir.path() / "auto-tags";
  touch(tagging / "runtime" / "bin" / "python");
  touch(tagging / "runtime" / ".auto-tags-environment-ready", ready);
  touch(tagging / "model" / "config.json");
  touch(tagging / "model" / "model.safetensors", "weights");
  // The model's marker carries a device line after the common text; its CRLF ending must not end
  // up in the device name.
  touch(tagging / ".auto-tags-model-ready", ready + "device=cuda:0\r\n");

  AutoTagReadiness all = check_auto_tag_readiness(dir.path(), script);
  EXPECT_TRUE(all.environment_ready);
  EXPECT_TRUE(all.model_ready);
  EXPECT_EQ(all.device, "cuda:0");

  // An empty weights file makes the model not ready although its marker still matches. The weights
  // are then restored, so that the next check turns on the requirements alone.
  touch(tagging / "model" / "model.safetensors", "");
  EXPECT_FALSE(check_auto_tag_readiness(dir.path(), script).model_ready);
  touch(tagging / "model" / "model.safetensors", "weights");
  touch(script.parent_path() / "requirements.txt", "torch==3\n");  // an older preparation
  // Both markers hold the hash of the old requirements, so one edit makes the environment and the
  // model stale together.
  AutoTagReadiness stale = check_auto_tag_readiness(dir.path(), script);
  EXPECT_FALSE(stale.environment_ready);
  EXPECT_FALSE(stale.model_ready);
}

TEST(ShutdownProgressText, PhasesAreWrittenCompactlyWithANullMessage) {
  EXPECT_EQ(serialize_shutdown_progress({ShutdownPhase::Stopping, std::nullopt}),
            R"({"phase":"stopping","message":null})");
  // Quotes inside a message are escaped, so the text stays valid JSON.
  EXPECT_EQ(serialize_shutdown_progress({ShutdownPhase::Error, std::string("Could \"not\"")}),
            R"({"phase":"error","message":"Could \"not\""})");
  Mutex<ShutdownProgress> poisoned;
  // Once the lock is poisoned, the snapshot reports Error even though Finished was set afterwards,
  // so a broken state is not shown as a completed shutdown.
  poisoned.lock_ignoring_poison().poison();
  set_shutdown_status(poisoned, ShutdownPhase::Finished, std::nullopt);
  EXPECT_EQ(shutdown_progress_snapshot(poisoned).phase, ShutdownPhase::Error);
}

}  // namespace
}  // namespace torvel
