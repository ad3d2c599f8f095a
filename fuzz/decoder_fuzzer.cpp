// libFuzzer harness: one decoder (ORVELLE_FUZZ_FORMAT), or with "ANY" the
// whole open path: detect, go through every frame, convert each to RGBA.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "imaging/image.h"
#include "imaging/ops/convert.h"

namespace {

// Enough frames to reach animation and icon code paths without letting one
// input run for minutes.
constexpr int kMaxFrames = 32;

void decode_every_frame(imaging::FrameReader& reader) {
    for (int n = 0; n < kMaxFrames; ++n) {
        try {
            const imaging::RasterImage frame = reader.read_frame(n);
            (void)imaging::convert(frame, imaging::Mode::RGBA);
        } catch (const imaging::EndOfFrames&) {
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Far below the default, so that a claimed size the decoder accepts is
    // still cheap to allocate in a fuzzing process.
    imaging::limits().max_pixels = 16'000'000;
    imaging::limits().max_bytes = 256u << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view format = ORVELLE_FUZZ_FORMAT;
    std::vector<std::uint8_t> bytes(data, data + size);
    try {
        if (format == "ANY") {
            imaging::ImageFile file = imaging::ImageFile::open_bytes(std::move(bytes), "fuzz input");
            (void)imaging::convert(file.image(), imaging::Mode::RGBA);
            for (int n = 1; n < kMaxFrames; ++n) {
                try {
                    file.seek(n);
                } catch (const imaging::EndOfFrames&) {
                    break;
                }
                (void)imaging::convert(file.image(), imaging::Mode::RGBA);
            }
        } else {
            const imaging::Codec* codec = imaging::codec_by_name(format);
            auto reader = codec->open(imaging::file_bytes(std::move(bytes)));
            decode_every_frame(*reader);
        }
    } catch (const imaging::Error&) {
        // A clear refusal is the expected outcome for most inputs.
    }
    return 0;
}
