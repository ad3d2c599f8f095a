// libFuzzer harness: one decoder (ORVELLE_FUZZ_FORMAT), or with "ANY" the
// whole open path: detect, go through every frame, convert each to RGBA.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/image.h"
#include "robustness/decode_all.h"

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
        if (format == "ANY")
            robustness::decode_all_frames(std::move(bytes));
        else
            robustness::decode_with_codec(*imaging::codec_by_name(format), bytes);
    } catch (const imaging::Error&) {
        // A clear refusal is the expected outcome for most inputs.
    }
    return 0;
}
