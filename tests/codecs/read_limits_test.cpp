// Each read decodes within the limits it was opened with: a caller that
// tightens them for one file leaves every other read, on any thread, as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

constexpr int kRounds = 20;

// Each below the smallest frame of any codec's file of a 64 x 48 picture
// (the icon sets start at 16 x 16), one in pixels, one in bytes.
constexpr imaging::Limits kTightLimits[] = {
    {.max_pixels = 100, .max_bytes = imaging::Limits{}.max_bytes},
    {.max_pixels = imaging::Limits{}.max_pixels, .max_bytes = 500},
};

struct Outcomes {
    std::atomic<int> tight_refused{0}, tight_read{0}, default_read{0}, default_refused{0};
};

// Reads the file kRounds times on each of two threads at once, one within
// `tight`, the other within the process's limits.
void read_side_by_side(const std::vector<std::uint8_t>& file, const std::string& name, const imaging::Limits& tight,
                       Outcomes& outcomes) {
    std::barrier start(2);
    std::thread tightened([&] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            try {
                (void)imaging::ImageFile::open_bytes(file, name, tight);
                ++outcomes.tight_read;
            } catch (const imaging::Error&) {
                ++outcomes.tight_refused;
            }
            EXPECT_THROW(imaging::read_header_bytes(file, 0, name, tight), imaging::Error) << name;
        }
    });
    std::thread as_the_process([&] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            try {
                EXPECT_EQ(imaging::ImageFile::open_bytes(file, name).frame(), 0);
                EXPECT_NO_THROW(imaging::read_header_bytes(file, 0, name)) << name;
                ++outcomes.default_read;
            } catch (const imaging::Error&) {
                ++outcomes.default_refused;
            }
        }
    });
    tightened.join();
    as_the_process.join();
}

}  // namespace

TEST(ReadLimits, TwoThreadsWithDifferentLimitsDecodeTheSameFileIndependently) {
    const imaging::RasterImage picture = test_support::pattern_image(imaging::Mode::RGB, 64, 48);
    const imaging::Limits process = imaging::limits();
    for (const imaging::Limits& tight : kTightLimits) {
        for (const imaging::Codec* codec : imaging::all_codecs()) {
            const std::string name = "picture" + std::string(codec->extensions.front());
            Outcomes outcomes;
            read_side_by_side(codec->encode(picture, {}), name, tight, outcomes);
            const std::string what = name + " within " + std::to_string(tight.max_pixels) + " pixels and " +
                                     std::to_string(tight.max_bytes) + " bytes";
            EXPECT_EQ(outcomes.tight_refused.load(), kRounds) << what;
            EXPECT_EQ(outcomes.tight_read.load(), 0) << what;
            EXPECT_EQ(outcomes.default_read.load(), kRounds) << what;
            EXPECT_EQ(outcomes.default_refused.load(), 0) << what;
        }
    }
    EXPECT_EQ(imaging::limits().max_pixels, process.max_pixels) << "the process's limits stay as they were";
    EXPECT_EQ(imaging::limits().max_bytes, process.max_bytes);
}
