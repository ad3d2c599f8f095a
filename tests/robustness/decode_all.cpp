/*
 * Decodes arbitrary bytes and throws the pixels away, since only the way a decode ends matters.
 * One path lets ImageFile open the bytes; the other gives them to a chosen codec's reader. Both
 * stop at kMaxFrames or at EndOfFrames and let other errors reach the caller.
 */
#include "robustness/decode_all.h"

#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "imaging/ops/convert.h"

namespace robustness {

namespace {

// Enough frames to reach animation and icon code paths without letting one
// input run for minutes.
constexpr int kMaxFrames = 64;

}  // namespace

void decode_all_frames(std::vector<std::uint8_t> bytes) {
    imaging::ImageFile file = imaging::ImageFile::open_bytes(std::move(bytes), "damaged file");
    (void)imaging::convert(file.image(), imaging::Mode::RGBA);
    // Frame 0 is the image converted above, so seeking starts at 1.
    for (int n = 1; n < kMaxFrames; ++n) {
        try {
            file.seek(n);
        } catch (const imaging::EndOfFrames&) {
            return;
        }
        (void)imaging::convert(file.image(), imaging::Mode::RGBA);
    }
}

void decode_with_codec(const imaging::Codec& codec, const std::vector<std::uint8_t>& bytes) {
    const auto reader = codec.open(imaging::file_bytes(bytes));
    for (int n = 0; n < kMaxFrames; ++n) {
        try {
            (void)imaging::convert(reader->read_frame(n), imaging::Mode::RGBA);
        } catch (const imaging::EndOfFrames&) {
            return;
        }
    }
}

void decode_with_every_codec(const std::vector<std::uint8_t>& bytes) {
    for (const imaging::Codec* codec : imaging::all_codecs()) {
        // Catching inside the loop lets the remaining codecs run after one refuses; exceptions of
        // other types still escape.
        try {
            decode_with_codec(*codec, bytes);
        } catch (const imaging::Error&) {
            // A clear refusal.
        }
    }
}

}  // namespace robustness
