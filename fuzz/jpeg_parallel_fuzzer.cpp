// libFuzzer harness: the parallel JPEG decoder against libjpeg alone on the
// same bytes. Both must fail with the same message, or give the same pixels;
// anything else stops the run.
//
// The two read the scan's bytes apart from its Huffman codes, and differ
// where those bytes are markers, stuffing and fill bytes; the generic
// mutations seldom make those (one in thousands of inputs), so a quarter of
// the mutations here make them in the scan's data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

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

// Where the last scan's data starts, or 0 where the bytes have no scan.
std::size_t scan_data_start(const std::uint8_t* data, std::size_t size) {
    std::size_t start = 0;
    for (std::size_t i = 0; i + 3 < size; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xDA) start = i + 2 + (std::size_t(data[i + 2]) << 8 | data[i + 3]);
    return start < size ? start : 0;
}

// Makes room for `count` bytes at `at`; false where the input may not grow.
bool insert_bytes(std::uint8_t* data, std::size_t& size, std::size_t max_size, std::size_t at, std::size_t count,
                  std::uint8_t value) {
    if (size + count > max_size) return false;
    std::memmove(data + at + count, data + at, size - at);
    std::memset(data + at, value, count);
    size += count;
    return true;
}

// One change to the bytes of the scan's data that decide how they are read:
// fill bytes before a stuffed 0xFF00 or a marker, a run of 0xFF, a restart
// or end marker where none was, or a stuffed pair turned into a marker.
std::size_t mutate_scan_bytes(std::uint8_t* data, std::size_t size, std::size_t max_size, std::minstd_rand& random) {
    const std::size_t start = scan_data_start(data, size);
    if (start == 0) return 0;
    std::vector<std::size_t> pairs;  // every 0xFF in the scan's data
    for (std::size_t i = start; i + 1 < size; ++i)
        if (data[i] == 0xFF) pairs.push_back(i);
    const std::size_t anywhere = start + random() % (size - start);
    const std::size_t pair = pairs.empty() ? anywhere : pairs[random() % pairs.size()];
    const std::uint8_t marker = random() % 9 == 8 ? 0xD9 : std::uint8_t(0xD0 + random() % 8);
    switch (random() % 4) {
        case 0:
            if (!insert_bytes(data, size, max_size, pair, 1 + random() % 4, 0xFF)) return 0;
            break;
        case 1:
            if (!insert_bytes(data, size, max_size, anywhere, 1 + random() % 16, 0xFF)) return 0;
            break;
        case 2:
            if (!insert_bytes(data, size, max_size, anywhere, 2, 0xFF)) return 0;
            data[anywhere + 1] = marker;
            break;
        default:
            if (pair + 1 >= size) return 0;
            data[pair + 1] = marker;
            break;
    }
    return size;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    std::minstd_rand random(seed);
    if (random() % 4 == 0)
        if (const std::size_t changed = mutate_scan_bytes(data, size, max_size, random)) return changed;
    return LLVMFuzzerMutate(data, size, max_size);
}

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
