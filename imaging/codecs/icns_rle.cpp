/*
 * Expands byte-run compressed channel data into one buffer of exactly plane_bytes * planes bytes,
 * plane after plane, or throws an Error prefixed with the caller's `where`.
 */
#include "imaging/codecs/icns_rle.h"

#include "imaging/error.h"

namespace imaging::icns {

std::vector<std::uint8_t> unpack_planes(std::span<const std::uint8_t> packed, std::size_t plane_bytes, int planes,
                                        const std::string& where) {
    const std::size_t total = plane_bytes * std::size_t(planes);
    std::vector<std::uint8_t> out;
    out.reserve(total);
    std::size_t at = 0;
    // Only the overall total is tracked, so a run may cross from one plane into the next; packed
    // bytes left after the last one needed are ignored.
    while (out.size() < total) {
        if (at >= packed.size())
            throw Error(where + " is truncated: its compressed channels end after " + std::to_string(out.size()) +
                        " of " + std::to_string(total) + " bytes");
        const std::uint8_t control = packed[at++];
        const bool run = control >= 0x80;
        // 0x80 repeats the next byte 3 times and 0xFF 130 times; 0x00 copies 1 literal byte and
        // 0x7F copies 128.
        const std::size_t length = run ? std::size_t(control) - 125 : std::size_t(control) + 1;
        if (out.size() + length > total) throw Error(where + " has compressed data that overruns its channels");
        // A repeat needs one more input byte, a literal needs `length`; checking first keeps the
        // reads below in bounds.
        if (at + (run ? 1 : length) > packed.size())
            throw Error(where + " is truncated inside a run of its compressed channels");
        if (run) {
            out.insert(out.end(), length, packed[at]);
            at += 1;
        } else {
            out.insert(out.end(), packed.begin() + std::ptrdiff_t(at), packed.begin() + std::ptrdiff_t(at + length));
            at += length;
        }
    }
    return out;
}

}  // namespace imaging::icns
