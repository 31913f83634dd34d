// The thumb and face schemes through the headless shell on a fixture library: each form's exact
// header list and bytes, the bare 404s, and the reader pool's choice of slot.
#include "app/schemes/thumb_scheme.h"

#include <gtest/gtest.h>

#include "app/schemes/tests/scheme_fixture.h"
#include "app/thumbnails/thumbnail_service.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/thumbnails/video_services.h"
#include "library/db/thumb_blobs.h"

namespace torvel {
namespace {

// Callers give each picture its own grey level and size, so comparing bodies shows which stored
// picture was answered. The buffer size is computed in std::size_t, since w * h * 3 in 32 bits
// could wrap.
Bytes grey_jpeg(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return *encode_jpeg(Rgb8Image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, v)}, 90);
}

// Compared as a whole vector, so an extra, missing or reordered header fails the test.
SchemeHeaders picture_headers(const std::string& cache_control) {
  return {{"Content-Type", "image/jpeg"}, {"Cache-Control", cache_control}, {"Access-Control-Allow-Origin", "*"}};
}

class ThumbScheme : public SchemeLibrary {
 protected:
  // Sets up rows that each support different forms: 1 has a file and a stored thumbnail, 2 has a
  // file and an edit but no stored thumbnail, and 3 is a clip with a sprite and no file on disk.
  // The base SetUp must run first, because it creates the folder row and both databases that the
  // inserts below need.
  void SetUp() override {
    SchemeLibrary::SetUp();
    photo_ = grey_jpeg(64, 48, 100);
    add_media(1, "a.jpg", &photo_);
    add_media(2, "b.jpg", &photo_);
    add_media(3, "clip.mp4", nullptr, 1);
    stored_ = grey_jpeg(16, 12, 50);
    add_thumb(1, stored_);
    auto lib = open_library_db(paths_.library_db);
    // Without an edit the edited form answers 404, as "/e1" shows in the failure test.
    ASSERT_TRUE(lib->execute_batch("UPDATE media SET edit = '{\"fill\":0.5}' WHERE id = 2;"));
    sprite_ = grey_jpeg(32, 32, 200);
    auto thumbs = open_thumbs_db(paths_.thumbs_db);
    ASSERT_TRUE(store_sprite(*thumbs, 3, sprite_, 1000));
  }

  Bytes photo_, stored_, sprite_;
};

TEST_F(ThumbScheme, EachFormAnswersItsBytesWithExactlyItsHeaders) {
  serve_schemes();
  const ServedAnswer plain = ask("thumb", "/1");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers, picture_headers("max-age=31536000, immutable"));
  EXPECT_EQ(plain.body, stored_);
  // The "v" query must not affect the lookup: the same bytes and headers come back as without it.
  const ServedAnswer versioned = ask("thumb", "/1", "v=7");
  EXPECT_EQ(versioned.headers, plain.headers);
  EXPECT_EQ(versioned.body, plain.body);

  const ServedAnswer sprite = ask("thumb", "/s3");
  EXPECT_EQ(sprite.status, 200);
  EXPECT_EQ(sprite.headers, picture_headers("max-age=31536000, immutable"));
  EXPECT_EQ(sprite.body, sprite_);

  // The preview of a running video job, read through the published application state.
  auto state = std::make_shared<AppState>();
  // The state is published after the schemes were registered, so the handler has to look it up
  // when a request arrives rather than capture it at registration.
  state->thumbnails = std::make_shared<ThumbnailService>();
  state->thumbnails->builder = make_thumbnail_builder(paths_, 1, 1, {});
  const Bytes preview = grey_jpeg(8, 8, 30);
  state->thumbnails->builder->previews->lock_ignoring_poison()->emplace(3, preview);
  shell_.manage(state);
  const ServedAnswer previewed = ask("thumb", "/p3");
  EXPECT_EQ(previewed.status, 200);
  EXPECT_EQ(previewed.headers, picture_headers("no-store"));
  EXPECT_EQ(previewed.body, preview);
  // Media 1 has a stored thumbnail but no preview; the preview form does not fall back to the
  // stored one.
  EXPECT_EQ(ask("thumb", "/p1").status, 404);

  const ServedAnswer edited = ask("thumb", "/e2");
  EXPECT_EQ(edited.status, 200);
  EXPECT_EQ(edited.headers, picture_headers("no-cache"));
  // The edited picture is encoded for the request, so there are no stored bytes to compare with;
  // the test checks that it decodes and keeps the 64 x 48 size of the source photo.
  auto picture = decode_jpeg_scaled(edited.body, 4294967295u);
  ASSERT_TRUE(picture);
  EXPECT_EQ(std::make_pair(picture->width, picture->height), std::make_pair(64u, 48u));
}

// Several of these ids do have other pictures: media 2 has its photo on disk and media 3 a sprite,
// yet "/2" and "/p3" still fail, so no form substitutes another's picture.
TEST_F(ThumbScheme, EveryFailureIsABare404) {
  serve_schemes();
  // No row; an unedited photo's edited form; a photo's sprite; no preview outside a running job
  // (and no application state here at all); unreadable ids; no face exists.
  for (const auto& [scheme, path] : std::vector<std::pair<std::string, std::string>>{{"thumb", "/2"},
                                                                                     {"thumb", "/e1"},
                                                                                     {"thumb", "/s1"},
                                                                                     {"thumb", "/p3"},
                                                                                     {"thumb", "/"},
                                                                                     {"thumb", "/E1"},
                                                                                     {"thumb", "/-1"},
                                                                                     {"face", "/1"},
                                                                                     {"face", "/x"}}) {
    const ServedAnswer a = ask(scheme, path);
    EXPECT_EQ(a.status, 404) << scheme << path;
    EXPECT_TRUE(a.headers.empty()) << scheme << path;
    EXPECT_TRUE(a.body.empty()) << scheme << path;
  }
}

// Calls the handler directly to pass in a pool without readers. Sprite and edited requests must
// still succeed, which shows that they do not depend on the pool.
TEST_F(ThumbScheme, AnEmptyPoolFailsOnlyThePlainForm) {
  auto empty = std::make_shared<ThumbReaderPool>();
  auto paths = std::make_shared<const LibraryPaths>(paths_);
  const VideoServices video = with_video_stand_ins({});
  EXPECT_EQ(serve_thumb_request({nullptr, paths, empty, {ThumbForm::Plain, 1}}, video).status, 404);
  EXPECT_EQ(serve_thumb_request({nullptr, paths, empty, {ThumbForm::Sprite, 3}}, video).status, 200);
  EXPECT_EQ(serve_thumb_request({nullptr, paths, empty, {ThumbForm::Edited, 2}}, video).status, 200);
  // A pool whose files could not be opened at all is empty too.
  EXPECT_TRUE(open_thumb_reader_pool(dir_ / "missing" / "thumbs.db")->readers.empty());
}

TEST_F(ThumbScheme, ConsecutiveLookupsStartAtConsecutiveSlots) {
  auto pool = open_thumb_reader_pool(paths_.thumbs_db);
  ASSERT_EQ(pool->readers.size(), 8u);
  // With eight readers the rotation survives the wrap: UINT64_MAX % 8 is 7 and 0 % 8 is 0, so the
  // slots still follow one another.
  pool->next = UINT64_MAX;  // wraps to 0 after this lookup
  EXPECT_EQ(lookup_stored_thumb(*pool, 1), stored_);
  EXPECT_EQ(pool->next.load(), 0u);
  // A lookup that finds nothing advances the counter too.
  EXPECT_EQ(lookup_stored_thumb(*pool, 2), std::nullopt);
  EXPECT_EQ(pool->next.load(), 1u);
}

// A reader slot whose try_lock and lock answer as scripted and record that they were asked.
struct ScriptedSlot {
  enum class State { Free, Busy, Poisoned };
  // Carries the slot's index so the test can tell which slot was taken.
  struct Guard {
    int slot;
  };
  int index = 0;
  State state = State::Free;
  // Shared by all slots of one case and not owned, so the calls appear in one sequence across
  // slots.
  std::vector<std::string>* log = nullptr;

  // Three outcomes: nullopt when busy, an error inside the optional when poisoned, and a guard
  // when free.
  std::optional<Result<Guard, Poisoned>> try_lock() {
    log->push_back("try " + std::to_string(index));
    if (state == State::Busy) return std::nullopt;
    if (state == State::Poisoned) return Result<Guard, Poisoned>(tl::make_unexpected(Poisoned{}));
    return Result<Guard, Poisoned>(Guard{index});
  }
  // A busy slot yields its guard here, as if the wait had ended; only a poisoned one fails.
  Result<Guard, Poisoned> lock() {
    log->push_back("wait " + std::to_string(index));
    if (state == State::Poisoned) return tl::make_unexpected(Poisoned{});
    return Guard{index};
  }
};

TEST(ThumbReaderSlots, TryEverySlotFromTheStartThenWaitOnTheStartSlotOnly) {
  using S = ScriptedSlot::State;
  struct Case {
    std::vector<S> states;
    std::uint64_t start;
    std::optional<int> taken;
    std::vector<std::string> asked;
  };
  // The start is reduced by the slot count: 4 with three slots gives 4 % 3 = 1, so only slot 1 is
  // asked. A poisoned slot is passed over like a busy one during the tries. The last case has no
  // slots, where nothing may be taken and no remainder by zero computed.
  const std::vector<Case> cases = {
      {{S::Free, S::Free, S::Free}, 4, 1, {"try 1"}},
      {{S::Busy, S::Poisoned, S::Free}, 0, 2, {"try 0", "try 1", "try 2"}},
      {{S::Free, S::Busy, S::Busy}, 1, 0, {"try 1", "try 2", "try 0"}},
      // Every slot busy: the start slot is waited for, though slot 0 comes first in order.
      {{S::Busy, S::Busy, S::Busy}, 2, 2, {"try 2", "try 0", "try 1", "wait 2"}},
      // Busy elsewhere, poisoned at the start: nothing, without waiting on another slot.
      {{S::Busy, S::Poisoned, S::Busy}, 1, std::nullopt, {"try 1", "try 2", "try 0", "wait 1"}},
      {{}, 0, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    std::vector<std::unique_ptr<ScriptedSlot>> slots;
    for (std::size_t i = 0; i < c.states.size(); ++i) {
      slots.push_back(std::make_unique<ScriptedSlot>(ScriptedSlot{static_cast<int>(i), c.states[i], &log}));
    }
    auto taken = take_reader_slot(slots, c.start);
    EXPECT_EQ(taken ? std::optional<int>(taken->slot) : std::nullopt, c.taken) << c.start;
    // The exact sequence is compared, so a needless try or a wait on a second slot fails even when
    // the right slot was taken.
    EXPECT_EQ(log, c.asked) << c.start;
  }
}

}  // namespace
}  // namespace torvel
