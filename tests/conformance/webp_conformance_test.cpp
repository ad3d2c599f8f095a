// Every WebP of the peer suite decodes; those with a reference match it,
// lossless ones exactly.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "conformance/peer_suite_check.h"
#include "conformance/reference_support.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

// Lossy stills match the reference exactly too; the animation's frame
// blending rounds differently from the reference decoder's by one level.
const conformance::Tolerances kTolerances{
    {"anim.webp", 1},
};

TEST(WebpConformance, EveryImageDecodesAndMatchesItsReference) {
    REQUIRE_CORPUS();
    conformance::expect_peer_images_match("webp", kTolerances);
}

// The reference shows frame 0 only; every later frame must decode too, at the
// canvas size.
TEST(WebpConformance, EveryAnimationFrameDecodesThenFramesEnd) {
    REQUIRE_CORPUS();
    struct Animation {
        int frames;
        int width;
    };
    const std::map<std::string, Animation> animations{{"anim.webp", {6, 200}},
                                                      {"advertises_rgba_but_frames_are_rgb.webp", {11, 265}}};
    int seen = 0;
    for (const auto& file : conformance::peer_images("webp")) {
        const auto animation = animations.find(file.filename().string());
        if (animation == animations.end()) continue;
        ++seen;
        SCOPED_TRACE(animation->first);
        imaging::ImageFile opened = imaging::ImageFile::open(file);
        for (int n = 1; n < animation->second.frames; ++n) {
            ASSERT_NO_THROW(opened.seek(n)) << "frame " << n;
            EXPECT_EQ(opened.image().width(), animation->second.width);
        }
        EXPECT_THROW(opened.seek(animation->second.frames), imaging::EndOfFrames);
    }
    EXPECT_EQ(seen, int(animations.size()));
}

}  // namespace
