// The effect previews: the lookup comes first, no candidates read no file, one JPEG per candidate
// in order with the first candidate's geometry for all, and the read error of a vanished file.
#include "indexer/edit_render/effect_previews.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "indexer/edit/edit.h"
#include "indexer/edit_render/edit_render.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/tests/image_fixtures.h"
#include "indexer/sidecar/tests/catalogue_fixture.h"

namespace torvel {
namespace {

Edit read(const char* text) {
  auto e = edit_params_from_json(text);
  EXPECT_TRUE(e) << text;
  return e ? *e : Edit{};
}

class EffectPreviews : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    folder = temp.sub("photos");
    photo = add_media(add_folder(folder), "a.png");
    const auto png = testing::png_file(testing::marked_image(400, 300));
    testing::write_file(folder + "/a.png", std::string(png.begin(), png.end()));
  }
  Result<std::vector<std::vector<std::uint8_t>>> previews(std::int64_t id, const std::vector<Edit>& candidates) {
    return render_effect_previews(paths, id, candidates, kEffectPreviewSize, video);
  }

  std::string folder;
  std::int64_t photo = 0;
  VideoServices video = with_video_stand_ins({});
};

TEST_F(EffectPreviews, OneJpegPerCandidateInOrderOnTheFirstCandidatesGeometry) {
  const std::vector<Edit> candidates = {read(R"({"crop":[0,0,0.5,0.5],"effect":"bw"})"),
                                        read(R"({"effect":"sepia","crop":[0,0,1,0.2]})"),
                                        read(R"({"effect":"sepia","crop":[0,0,1,0.2]})"),
                                        read(R"({"focus":{"kind":"soft","amount":1}})"),
                                        read("{}"),
                                        read(R"({"effect":"tint","effect_color":[0,1,0]})"),
                                        read(R"({"focus":{"kind":"grad"}})"),
                                        read(R"({"saturation":-1})")};
  auto jpegs = previews(photo, candidates);
  ASSERT_TRUE(jpegs) << jpegs.error();
  ASSERT_EQ(jpegs->size(), 8u);
  EXPECT_EQ((*jpegs)[1], (*jpegs)[2]);
  EXPECT_NE((*jpegs)[0], (*jpegs)[1]);
  for (const auto& jpeg : *jpegs) {
    auto image = decode_jpeg_scaled(jpeg, 0xFFFFFFFFu);
    ASSERT_TRUE(image);
    // Every preview shows the first candidate's crop: the top-left quarter, 128 on its side.
    EXPECT_EQ(std::pair(image->width, image->height), std::pair(128u, 96u));
  }
  // The images are the shared base finished by each candidate; the fourth's soft focus is blurred
  // with the base's blur scale (400 * 128 / 200 = 256, so sigma 256 * 1 / 150).
  auto images = render_effect_candidates(folder + "/a.png", candidates, kEffectPreviewSize, video);
  ASSERT_TRUE(images);
  auto base = render_edit_base(folder + "/a.png", candidates[0], kEffectPreviewSize, video);
  ASSERT_TRUE(base);
  EXPECT_DOUBLE_EQ(base->blur_scale, 256.0);
  Rgb8Image soft = base->image;
  apply_focus(soft, *candidates[3].focus, 256.0);
  EXPECT_EQ((*images)[3].pixels, soft.pixels);
  EXPECT_EQ((*images)[4].pixels, base->image.pixels);
}

TEST_F(EffectPreviews, LooksThePhotoUpFirstAndReadsNoFileForNoCandidates) {
  std::filesystem::remove(folder + "/a.png");
  auto none = previews(photo, {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(previews(9999, {}).error(), "The photo could not be found.");
  EXPECT_EQ(previews(photo, {Edit{}}).error(), "No such file or directory");
}

}  // namespace
}  // namespace torvel
