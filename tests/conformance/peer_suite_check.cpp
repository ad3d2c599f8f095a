/*
 * Decodes the corpus images of one format and compares those that have a reference with it,
 * carrying on to the next file when one does not decode.
 */
#include "conformance/peer_suite_check.h"

#include <gtest/gtest.h>

#include "conformance/reference_support.h"

namespace conformance {

void expect_peer_images_match(const std::string& format, const Tolerances& tolerances,
                              const std::set<std::string>& compared_elsewhere) {
    const auto files = peer_images(format);
    ASSERT_FALSE(files.empty()) << "no " << format << " images in the corpus";
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        const std::optional<Rgba> ours = decode_rgba_or_add_failure(file);
        if (!ours) continue;
        const auto reference_file = reference_for(file);
        // Tested after the decode, so a file compared elsewhere must still decode here.
        if (!reference_file || compared_elsewhere.contains(name)) continue;
        const Rgba reference = decode_rgba(*reference_file);
        // max_difference needs equal sizes, so a mismatch ends the whole loop, not just this file.
        ASSERT_EQ(ours->width, reference.width);
        ASSERT_EQ(ours->height, reference.height);
        const auto allowed = tolerances.find(name);
        EXPECT_LE(max_difference(*ours, reference), allowed == tolerances.end() ? 0 : allowed->second);
    }
}

}  // namespace conformance
