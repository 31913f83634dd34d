// The face state's status record as the page is given it: its error text is translated each time
// it is shown.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/faces/face_state.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// A face status keeps the program's own error as its message: each showing translates it.
TEST(FaceState, FaceStatusErrorIsTranslatedWhenShown) {
  FaceStatus status;
  status.error = LocalText::message("app.face_models_missing");
  for (const char* locale : {"ja", "en"}) {
    EXPECT_EQ(nlohmann::json::parse(face_status_json(status, locale)).at("error"),
              translate_message(locale, "app.face_models_missing"));
  }
  // A cause the program words goes in translated with its message; a system's words stay.
  status.error = LocalText::message("app.face_run_failed")
                     .with("error", LocalText::message("face.runtime_file_missing", {{"path", "/f"}}));
  EXPECT_EQ(nlohmann::json::parse(face_status_json(status, "en")).at("error"),
            "Could not run face recognition: A required face recognition file is missing: /f");
  EXPECT_EQ(nlohmann::json::parse(face_status_json(status, "ja")).at("error"),
            "顔認識を実行できません: 顔認識用ファイルがありません: /f");
  status.error = LocalText::message("app.face_run_failed").with("error", LocalText("raw words"));
  EXPECT_EQ(nlohmann::json::parse(face_status_json(status, "ja")).at("error"),
            "顔認識を実行できません: raw words");
}

}  // namespace
}  // namespace torvel
