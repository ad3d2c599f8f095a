// libFuzzer harness: the parallel JPEG decoder against libjpeg alone on the
// same bytes. Both must fail with the same message, or give the same pixels;
// anything else stops the run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "imaging/codecs/jpeg/jpeg_decode.h"
#include "imaging/error.h"
#include "imaging/image.h"
#include "jpeg_fuzz_limits.h"

namespace {

struct Outcome {
    std::string error;
    imaging::RasterImage image;
};

Outcome decode(std::span<const std::uint8_t> bytes, imaging::jpeg::Decoder decoder, int parts) {
    try {
        return {"", imaging::jpeg::decode_jpeg(bytes, decoder, parts)};
    } catch (const imaging::Error& e) {
        return {e.what(), {}};
    }
}

bool same_pixels(const imaging::RasterImage& a, const imaging::RasterImage& b) {
    if (a.mode() != b.mode() || a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.const_row(y), b.const_row(y), a.row_bytes()) != 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // The split changes with the input, so that runs try many.
    const int parts = 2 + int(size % 7);
    const Outcome alone = decode(bytes, imaging::jpeg::Decoder::LibjpegOnly, 0);
    const Outcome parallel = decode(bytes, imaging::jpeg::Decoder::Parallel, parts);
    if (alone.error != parallel.error) __builtin_trap();
    if (alone.error.empty() && !same_pixels(alone.image, parallel.image)) __builtin_trap();
    return 0;
}
