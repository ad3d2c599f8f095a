// The check every codec test makes of the modes its encoder cannot hold.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "support/test_support.h"

namespace codec_test {

// Encoding a picture of each of `modes` fails with exactly
// "cannot write mode <mode> as <codec name>".
inline void expect_refuses_modes(const imaging::Codec& codec, std::initializer_list<imaging::Mode> modes) {
    for (imaging::Mode mode : modes) {
        const std::string expected =
            "cannot write mode " + std::string(imaging::mode_name(mode)) + " as " + std::string(codec.name);
        try {
            codec.encode(test_support::pattern_image(mode, 4, 4), {});
            ADD_FAILURE() << expected << " was accepted";
        } catch (const imaging::Error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

}  // namespace codec_test
