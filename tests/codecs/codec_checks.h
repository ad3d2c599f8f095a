// Checks the codec tests share: the modes an encoder cannot hold, and how a
// reader fails on a damaged file.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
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

// Opening `bytes` fails with a damage report (not end of frames) whose
// message starts with `prefix` ("TIFF: ") and holds `message_part`.
inline void expect_open_fails(const std::vector<std::uint8_t>& bytes, const std::string& prefix,
                              const std::string& message_part = "") {
    try {
        imaging::ImageFile::open_bytes(bytes);
        ADD_FAILURE() << "a damaged file of " << bytes.size() << " bytes opened";
    } catch (const imaging::EndOfFrames& e) {
        ADD_FAILURE() << "end of frames instead of a damage report: " << e.what();
    } catch (const imaging::Error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_NE(message.find(message_part), std::string::npos) << message;
    }
}

}  // namespace codec_test
