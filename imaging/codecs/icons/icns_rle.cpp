/*
 * Packs and unpacks byte runs, with the same control bytes in both directions. Unpacking treats
 * the channels as one stretch of output and stops once that is full, so a run may cross from one
 * channel into the next and leftover input is ignored. Packing handles a single channel per call
 * and appends, so channels must be passed in stored order.
 */
#include "imaging/codecs/icons/icns_rle.h"

#include "imaging/error.h"

namespace imaging::icns {

std::vector<std::uint8_t> unpack_planes(std::span<const std::uint8_t> packed, std::size_t plane_bytes, int planes,
                                        const std::string& where) {
    const std::size_t total = plane_bytes * std::size_t(planes);
    std::vector<std::uint8_t> out;
    out.reserve(total);
    std::size_t at = 0;
    while (out.size() < total) {
        if (at >= packed.size())
            throw Error(where + " is truncated: its compressed channels end after " + std::to_string(out.size()) +
                        " of " + std::to_string(total) + " bytes");
        const std::uint8_t control = packed[at++];
        const bool run = control >= 0x80;
        // Runs cover 3 (0x80) to 130 (0xFF) bytes, literals 1 (0x00) to 128 (0x7F).
        const std::size_t length = run ? std::size_t(control) - 125 : std::size_t(control) + 1;
        // Checked before anything is appended, so the loop can only end with exactly `total`
        // bytes.
        if (out.size() + length > total) throw Error(where + " has compressed data that overruns its channels");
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

void pack_plane(std::span<const std::uint8_t> plane, std::vector<std::uint8_t>& out) {
    constexpr std::size_t LONGEST_RUN = 130;
    constexpr std::size_t LONGEST_LITERAL = 128;
    const auto run_length = [&](std::size_t at) {
        std::size_t n = 1;
        while (at + n < plane.size() && n < LONGEST_RUN && plane[at + n] == plane[at]) ++n;
        return n;
    };
    for (std::size_t at = 0; at < plane.size();) {
        if (const std::size_t run = run_length(at); run >= 3) {
            out.insert(out.end(), {std::uint8_t(run + 125), plane[at]});
            at += run;
            continue;
        }
        // The run here is shorter than 3, so the literal takes at least one byte and the length
        // minus 1 cannot wrap. Pairs stay literal: 1 1 2 2 2 packs to 01 01 01, then 80 02.
        const std::size_t start = at;
        while (at < plane.size() && at - start < LONGEST_LITERAL && run_length(at) < 3) ++at;
        out.push_back(std::uint8_t(at - start - 1));
        out.insert(out.end(), plane.begin() + std::ptrdiff_t(start), plane.begin() + std::ptrdiff_t(at));
    }
}

}  // namespace imaging::icns
