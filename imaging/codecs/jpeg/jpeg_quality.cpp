/*
 * Estimates the libjpeg quality setting, 1 to 100, that best explains a JPEG's luminance
 * quantisation table. One entry point takes the 64 values in natural order and compares them with
 * the standard table scaled for each quality. The other walks a stream's marker segments up to the
 * first scan, extracts table 0, puts it in natural order and passes it to the first. A table that
 * matches no quality exactly still gets the nearest one.
 */
#include "imaging/codecs/jpeg/jpeg_quality.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "imaging/codecs/byte_order.h"

namespace imaging {

namespace {

// The IJG example luminance table (natural order) that libjpeg scales by quality.
constexpr unsigned kStandardLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Where the n-th coefficient of a DQT marker (zigzag order) sits in natural order.
constexpr int kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kQuantisationTables = 0xDB;

// Table 0 of one DQT segment's payload, in natural order.
std::optional<std::array<std::uint16_t, 64>> luma_table(std::span<const std::uint8_t> payload) {
    std::size_t at = 0;
    while (at < payload.size()) {
        const int precision = payload[at] >> 4, id = payload[at] & 0x0F;
        const std::size_t size = precision ? 128 : 64;
        // The extra 1 is the precision and id byte; a table cut short ends the search of this
        // segment.
        if (payload.size() - at - 1 < size) return std::nullopt;
        if (id == 0) {
            std::array<std::uint16_t, 64> table{};
            for (int i = 0; i < 64; ++i) {
                // Values arrive in zigzag order: the third (i = 2) lands at index 8, the start of
                // the second row.
                const std::size_t v = at + 1 + std::size_t(precision ? 2 * i : i);
                table[std::size_t(kNaturalOrder[i])] =
                    std::uint16_t(precision ? load_be16(payload, v) : payload[v]);
            }
            return table;
        }
        at += 1 + size;
    }
    return std::nullopt;
}

}  // namespace

int estimate_jpeg_quality(std::span<const std::uint16_t, 64> luma) {
    int best_quality = 0;
    unsigned long best_error = std::numeric_limits<unsigned long>::max();
    for (int quality = 1; quality <= 100; ++quality) {
        // Quality 75 gives scale 50, turning the first entry 16 into 8; quality 25 gives 200,
        // turning it into 32.
        const unsigned long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        unsigned long error = 0;
        for (std::size_t i = 0; i < luma.size(); ++i) {
            const long expected = std::clamp(long((kStandardLuma[i] * scale + 50) / 100), 1L, 255L);
            error += std::labs(expected - long(luma[i]));
        }
        // Strictly less, so a tie keeps the lower quality.
        if (error < best_error) {
            best_error = error;
            best_quality = quality;
        }
    }
    return best_quality;
}

std::optional<int> jpeg_stream_quality(std::span<const std::uint8_t> stream) {
    // Segments follow the start-of-image marker until the first scan.
    std::size_t at = 2;
    while (at + 4 <= stream.size() && stream[at] == 0xFF) {
        const std::uint8_t marker = stream[at + 1];
        if (marker == kStartOfScan) break;
        const std::size_t length = load_be16(stream, at + 2);
        // The length counts its own two bytes; below 2, the payload size length - 2 would wrap.
        if (length < 2 || stream.size() - at - 2 < length) break;
        // A segment without a usable table 0 doesn't end the walk, as a later one may hold it.
        if (marker == kQuantisationTables)
            if (const auto table = luma_table(stream.subspan(at + 4, length - 2))) return estimate_jpeg_quality(*table);
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace imaging
