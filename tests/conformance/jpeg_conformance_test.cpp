// Every JPEG of the peer suite decodes; those with a reference match it.
#include <gtest/gtest.h>

#include "conformance/peer_suite_check.h"
#include "support/test_support.h"

namespace {

// JPEG decoders may round the inverse DCT and the chroma upsampling
// differently; the reference came from another decoder.
const conformance::Tolerances kTolerances{
    {"3.jpg", 3},
    {"cat.jpg", 4},
    {"test.jpg", 2},
};

TEST(JpegConformance, EveryImageDecodesAndMatchesItsReference) {
    REQUIRE_CORPUS();
    conformance::expect_peer_images_match("jpg", kTolerances);
}

}  // namespace
