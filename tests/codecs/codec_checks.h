// Checks the codec tests share: the pictures an encoder refuses, and how a
// reader fails on a damaged file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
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

// A header as a failure message shows it.
inline std::string describe(const imaging::FrameHeader& header) {
    std::string text = std::string(imaging::mode_name(header.mode)) + " " + std::to_string(header.size.width) +
                       " x " + std::to_string(header.size.height) + " {";
    for (const auto& [key, value] : header.info) text += " " + key + ": " + imaging::info_text(value);
    return text + " }";
}

// Every frame's header, read by a reader that decoded nothing, is what
// decoding the frame gives (mode, size, info), for the first `max_frames`
// frames; a frame that fails to decode is not compared. Past the last
// frame both end alike.
inline void expect_headers_match_decoding(const std::vector<std::uint8_t>& file, int max_frames = 64) {
    const imaging::FileBytes bytes = imaging::file_bytes(file);
    const imaging::Codec* codec = imaging::codec_by_content(bytes->bytes);
    ASSERT_NE(codec, nullptr);
    std::unique_ptr<imaging::FrameReader> decoder;
    try {
        decoder = codec->open(bytes);
    } catch (const imaging::Error&) {
        EXPECT_THROW(codec->open(bytes), imaging::Error) << "the file cannot be opened";
        return;
    }
    const int frames = std::min(decoder->frame_count(), max_frames);
    for (int n = 0; n < frames; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        std::optional<imaging::RasterImage> decoded;
        try {
            decoded = decoder->read_frame(n);
        } catch (const imaging::Error&) {
            continue;
        }
        const imaging::FrameHeader header = codec->open(bytes)->read_header(n);
        EXPECT_EQ(header, imaging::header_of(*decoded))
            << "header:  " << describe(header) << "\ndecoded: " << describe(imaging::header_of(*decoded));
    }
    if (frames == decoder->frame_count()) {
        EXPECT_THROW(codec->open(bytes)->read_header(frames), imaging::EndOfFrames);
        EXPECT_THROW(decoder->read_frame(frames), imaging::EndOfFrames);
    }
}

}  // namespace codec_test
