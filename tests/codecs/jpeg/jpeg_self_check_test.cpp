// The parallel JPEG decoder checks itself against the libjpeg the process
// runs with before its first use, and stays off for the process when the two
// differ. Each case runs in a fresh process (a death test re-runs this
// executable), since the answer is kept for the process.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>

#include "imaging/codecs/jpeg/jpeg_decode.h"
#include "imaging/codecs/jpeg/jpeg_self_check.h"
#include "support/test_support.h"

namespace {

using imaging::RasterImage;
using namespace imaging::jpeg;

int usable_cpus() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Decodes a picture large enough for the parallel decoder as a file opens,
// and exits 0 when the parallel decoder made it as `expected` says and the
// pixels are libjpeg's.
[[noreturn]] void open_large_picture_and_exit(bool expected) {
    const RasterImage picture = test_support::pattern_image(imaging::Mode::RGB, 1200, 900);
    const imaging::Bytes file = encode_sampled(picture, 2, 2, 0);
    bool parallel_used = !expected;
    const RasterImage opened = decode_jpeg(file, Decoder::Automatic, 0, &parallel_used);
    const bool same = opened.same_pixels(decode_jpeg(file, Decoder::LibjpegOnly));
    std::_Exit(parallel_used == expected && same ? 0 : 1);
}

}  // namespace

TEST(JpegSelfCheck, TheInstalledLibjpegAgreesAndLargeFilesTakeTheParallelPath) {
    if (usable_cpus() < 3) GTEST_SKIP() << "the parallel decoder needs three CPUs";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!parallel_decoder_trusted()) std::_Exit(2);
            open_large_picture_and_exit(true);
        },
        testing::ExitedWithCode(0), "");
}

TEST(JpegSelfCheck, OneSampleOfDifferenceKeepsTheParallelPathOffForTheProcess) {
    if (usable_cpus() < 3) GTEST_SKIP() << "the parallel decoder needs three CPUs";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alter_self_check_reference([](RasterImage& reference) {
                // One sample of the last picture (4:4:0) only: every layout before it agrees.
                if (reference.height() > 60 && reference.width() < 40) reference.mutable_row(0)[0] ^= 1;
            });
            open_large_picture_and_exit(false);
        },
        testing::ExitedWithCode(0), "the parallel JPEG decoder differs from this libjpeg");
}
