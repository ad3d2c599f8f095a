// Every WebP of the peer suite decodes; those with a reference match it,
// lossless ones exactly.
#include <gtest/gtest.h>

#include "conformance/peer_suite_check.h"
#include "support/test_support.h"

namespace {

// The reference decoder is libwebp too, so lossy stills match exactly; the
// animation's frame blending rounds differently by one level.
const conformance::Tolerances kTolerances{
    {"anim.webp", 1},
};

TEST(WebpConformance, EveryImageDecodesAndMatchesItsReference) {
    SKIP_WITHOUT_CORPUS();
    conformance::expect_peer_images_match("webp", kTolerances);
}

}  // namespace
