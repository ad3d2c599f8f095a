/*
 * Checks how one frame is picked out of an icon file, without any real file. A test lists frames
 * that load or fail, and run() replays the list to choose_icon_frame through a fake reader,
 * together with a frame limit and a comparison function. The pass asks for frames by number from 0
 * and reports the loaded ones to a callback, so the tests can look at the kept frame, the count
 * and the numbers heard.
 */
#include "document/icon_frame_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "imaging/error.h"

namespace {

using orvelle::FrameSize;
using testing::HasSubstr;

// What a frame read does: load a frame of this size, or fail.
struct Frame {
    enum class Kind { Loads, Damaged, OutOfMemory } kind = Kind::Loads;
    FrameSize size;
};

Frame loads(int width, int height) { return {Frame::Kind::Loads, {width, height}}; }
// The size stays zero because read_frame throws on the kind before it looks at the size.
constexpr Frame DAMAGED{Frame::Kind::Damaged, {}};
constexpr Frame OUT_OF_MEMORY{Frame::Kind::OutOfMemory, {}};

// Runs the pass over these frames, then end-of-frames; records the frames it heard of.
struct Pass {
    orvelle::IconFrameChoice choice;
    std::vector<int> heard;
};

// The fake reader turns a list entry into an L image of the listed size, an imaging::Error or
// std::bad_alloc. A number past the list throws EndOfFrames, so a list of three ends with the
// request for frame 3. The default limit lies far above the lengths of the lists used here.
Pass run(const std::vector<Frame>& frames, bool (*better)(const FrameSize&, const FrameSize&), int limit = 1000) {
    Pass pass;
    const auto read_frame = [&](int n) -> imaging::RasterImage {
        // Has to come before the lookup below, which would otherwise index past the vector.
        if (std::size_t(n) >= frames.size()) throw imaging::EndOfFrames("no frame " + std::to_string(n));
        const Frame& frame = frames[std::size_t(n)];
        if (frame.kind == Frame::Kind::Damaged) throw imaging::Error("frame is damaged");
        if (frame.kind == Frame::Kind::OutOfMemory) throw std::bad_alloc();
        return imaging::RasterImage(imaging::Mode::L, frame.size.width, frame.size.height);
    };
    pass.choice = orvelle::choose_icon_frame(read_frame, limit, better,
                                             [&](int n, const FrameSize&) { pass.heard.push_back(n); });
    return pass;
}

// 512 gets the top rank of 1000, while 1024 gets 1 and so falls below even 16. A square such as
// 600 ranks by its side.
TEST(FramePreference, RanksSquareSizesAndPutsNonSquareLast) {
    const struct {
        FrameSize size;
        int rank;
    } cases[] = {
        {{1024, 1024}, 1}, {{512, 512}, 1000}, {{256, 256}, 900}, {{128, 128}, 800},
        {{16, 16}, 16},    {{600, 600}, 600},  {{256, 128}, 0},   {{1024, 512}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvelle::frame_preference(c.size), c.rank) << orvelle::size_text(c.size);
}

// Frames in file order, and the frame number the pass must keep.
struct ChoiceCase {
    const char* name;
    std::vector<Frame> frames;
    int chosen;
};

// In the second case the ranks are 16, 32 and 1, so frame 1 wins. An equal rank does not replace
// the kept frame: three non-square frames tie at 0 and leave frame 0 in place.
TEST(IcnsFrameChoice, BestRankAndEqualRanksInFileOrder) {
    const ChoiceCase cases[] = {
        {"512 beats 1024 and the rest", {loads(16, 16), loads(128, 128), loads(256, 256), loads(512, 512), loads(1024, 1024)}, 3},
        {"32 beats 1024", {loads(16, 16), loads(32, 32), loads(1024, 1024)}, 1},
        {"600 beats 1024", {loads(1024, 1024), loads(600, 600)}, 1},
        {"only 1024", {loads(1024, 1024)}, 0},
        {"non-square only: frame 0", {loads(64, 32), loads(128, 64), loads(16, 8)}, 0},
        {"equal ranks: the lower frame number", {loads(48, 24), loads(32, 32), loads(32, 32)}, 1},
    };
    for (const ChoiceCase& c : cases) {
        const Pass pass = run(c.frames, orvelle::better_icns_frame);
        ASSERT_TRUE(pass.choice.best) << c.name;
        EXPECT_EQ(pass.choice.best->number, c.chosen) << c.name;
        EXPECT_EQ(pass.choice.best->image.width(), c.frames[std::size_t(c.chosen)].size.width) << c.name;
        EXPECT_EQ(pass.choice.count, int(c.frames.size())) << c.name;
    }
}

// 300 by 10 covers 3000 pixels and 64 by 64 covers 4096, so the wider frame loses. 128 by 256 and
// 256 by 128 tie at 32768 and the width settles it.
TEST(IcoFrameChoice, LargestAreaThenWidthThenHeight) {
    const ChoiceCase cases[] = {
        {"largest of four", {loads(16, 16), loads(32, 32), loads(48, 48), loads(256, 256)}, 3},
        {"equal area: the wider", {loads(128, 256), loads(256, 128)}, 1},
        {"area before width", {loads(300, 10), loads(64, 64)}, 1},
        {"equal sizes: the first", {loads(32, 32), loads(32, 32)}, 0},
    };
    for (const ChoiceCase& c : cases) {
        const Pass pass = run(c.frames, orvelle::better_ico_frame);
        ASSERT_TRUE(pass.choice.best) << c.name;
        EXPECT_EQ(pass.choice.best->number, c.chosen) << c.name;
    }
}

// The 256 frame behind the damaged one would win by area, so keeping 32 shows that the pass went
// no further.
TEST(IconPass, TheFirstFailingFrameEndsTheLoopAndAddsNothing) {
    const Pass pass = run({loads(16, 16), loads(32, 32), DAMAGED, loads(256, 256)}, orvelle::better_ico_frame);
    EXPECT_EQ(pass.choice.count, 2);
    EXPECT_EQ(pass.heard, (std::vector<int>{0, 1}));
    EXPECT_EQ(pass.choice.best->size.width, 32);

    const Pass nothing = run({DAMAGED, loads(16, 16)}, orvelle::better_ico_frame);
    EXPECT_FALSE(nothing.choice.best);
    EXPECT_EQ(nothing.choice.count, 0);
}

TEST(IconPass, StopsAtTheLimit) {
    // One frame more than the limit allows, so the pass has to stop by the limit and not by
    // running out of frames.
    const std::vector<Frame> frames(21, loads(16, 16));
    const Pass pass = run(frames, orvelle::better_icns_frame, orvelle::ICNS_FRAME_LIMIT);
    EXPECT_EQ(pass.choice.count, 20);
    EXPECT_EQ(pass.heard.back(), 19);
}

// Running out of memory is no damaged frame: the pass fails, so its own
// failure line is printed instead of a smaller frame being shown silently.
TEST(IconPass, OutOfMemoryFailsThePassNamingTheFrame) {
    // A std::bad_alloc that escaped unchanged would not match the catch below and would fail the
    // test, so the pass has to turn it into an imaging::Error.
    try {
        run({loads(16, 16), OUT_OF_MEMORY, loads(256, 256)}, orvelle::better_ico_frame);
        FAIL() << "the pass went on";
    } catch (const imaging::Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("out of memory at frame 1"));
    }
}

}  // namespace
