// Checks the codec tests share: the pictures an encoder refuses, and how a
// reader fails on a damaged file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace codec_test {

// Encoding `picture` fails with AlphaWouldBeLost whose message is exactly
// "cannot write mode <what> as <codec name>".
inline void expect_refuses_alpha(const imaging::Codec& codec, const imaging::RasterImage& picture,
                                 const std::string& what) {
    const std::string expected = "cannot write mode " + what + " as " + std::string(codec.name);
    try {
        codec.encode(picture, {});
        ADD_FAILURE() << expected << " was accepted";
    } catch (const imaging::AlphaWouldBeLost& e) {
        EXPECT_EQ(std::string(e.what()), expected);
        EXPECT_EQ(e.format(), codec.name);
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
