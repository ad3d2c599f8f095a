/*
 * Copies the entropy-coded bytes that follow a scan header up to the end-of-image marker, undoing
 * byte stuffing and dropping restart markers, whose places it keeps as bit offsets. Any other
 * marker, or input that ends first, gives an empty result.
 */
#include "imaging/codecs/jpeg_entropy.h"

#include "imaging/codecs/jpeg_huffman.h"

namespace imaging::jpeg {

namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kFirstRestart = 0xD0;
constexpr std::uint8_t kEndOfImage = 0xD9;

}  // namespace

std::optional<EntropyData> read_entropy_data(std::span<const std::uint8_t> after_sos, bool restarts) {
    EntropyData data;
    // No input byte yields more than one output byte, so this covers the padding too.
    data.bytes.reserve(after_sos.size() + kReadPadding);
    data.interval_bits.push_back(0);
    int next_restart = 0;
    const std::size_t n = after_sos.size();
    std::size_t i = 0;
    for (;;) {
        // Plain bytes up to the next 0xFF, in one go.
        std::size_t run = i;
        while (run < n && after_sos[run] != kMarker) ++run;
        data.bytes.insert(data.bytes.end(), after_sos.begin() + std::ptrdiff_t(i), after_sos.begin() + std::ptrdiff_t(run));
        if (run >= n) return std::nullopt;
        // As libjpeg reads them: fill bytes 0xFF are skipped, 0xFF00 is a 0xFF.
        std::size_t j = run + 1;
        while (j < n && after_sos[j] == kMarker) ++j;
        if (j >= n) return std::nullopt;
        const std::uint8_t code = after_sos[j];
        i = j + 1;
        if (code == 0) {
            data.bytes.push_back(kMarker);
        } else if (code == kEndOfImage) {
            break;
        } else if (restarts && code == kFirstRestart + next_restart) {
            next_restart = (next_restart + 1) & 7;
            // Offsets count output bytes: a marker after 3 of them starts its interval at bit 24.
            data.interval_bits.push_back(std::uint64_t(data.bytes.size()) * 8);
        } else {
            return std::nullopt;
        }
    }
    // Taken before the padding is added, so that zeros read there count as past the end.
    data.end_bit = std::uint64_t(data.bytes.size()) * 8;
    data.bytes.resize(data.bytes.size() + kReadPadding, 0);
    return data;
}

}  // namespace imaging::jpeg
