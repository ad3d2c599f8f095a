#include "imaging/codecs/jpeg/parallel/jpeg_entropy.h"

#include <cstring>

#include "imaging/codecs/jpeg/parallel/jpeg_huffman.h"
#include "imaging/parallel_rows.h"

namespace imaging::jpeg {

namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kFirstRestart = 0xD0;
constexpr std::uint8_t kEndOfImage = 0xD9;

}  // namespace

std::optional<EntropyData> read_entropy_data(std::span<const std::uint8_t> after_sos, bool restarts) {
    EntropyData data;
    // Never longer than the file's bytes; its pages are made on every core
    // rather than one by one as the copy below reaches them.
    data.bytes = big_bytes(after_sos.size() + kReadPadding);
    touch_pages_in_parallel(data.bytes.get(), after_sos.size() + kReadPadding);
    std::uint8_t* out = data.bytes.get();
    data.interval_bits.push_back(0);
    int next_restart = 0;
    const std::size_t n = after_sos.size();
    std::size_t i = 0;
    for (;;) {
        // Plain bytes up to the next 0xFF, in one go.
        const auto* found = static_cast<const std::uint8_t*>(std::memchr(after_sos.data() + i, kMarker, n - i));
        const std::size_t run = found ? std::size_t(found - after_sos.data()) : n;
        std::memcpy(out, after_sos.data() + i, run - i);
        out += run - i;
        if (run >= n) return std::nullopt;
        // 0xFF00 is a 0xFF. Fill bytes (0xFF before a 0xFF) are libjpeg's:
        // its fast Huffman path reads 0xFF 0xFF 0x00 otherwise than its slow
        // one, and which of them meets the bytes depends on where its buffer
        // and its MCUs fall.
        if (run + 1 >= n || after_sos[run + 1] == kMarker) return std::nullopt;
        const std::uint8_t code = after_sos[run + 1];
        i = run + 2;
        if (code == 0) {
            *out++ = kMarker;
        } else if (code == kEndOfImage) {
            break;
        } else if (restarts && code == kFirstRestart + next_restart) {
            next_restart = (next_restart + 1) & 7;
            data.interval_bits.push_back(std::uint64_t(out - data.bytes.get()) * 8);
        } else {
            return std::nullopt;
        }
    }
    data.end_bit = std::uint64_t(out - data.bytes.get()) * 8;
    std::memset(out, 0, kReadPadding);
    return data;
}

}  // namespace imaging::jpeg
