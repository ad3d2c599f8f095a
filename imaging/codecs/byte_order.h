// Reading, writing and appending the little- and big-endian integers of file
// headers, for every codec. Readers and writers take a position the caller has
// already checked against the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace imaging {

inline std::uint16_t load_le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

inline std::uint32_t load_le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

inline std::uint16_t load_be16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint16_t(b[at] << 8 | b[at + 1]);
}

inline std::uint32_t load_be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
           std::uint32_t(b[at + 3]);
}

inline void store_be32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b[at++] = std::uint8_t(v >> shift);
}

inline void append_le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

inline void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    append_le16(out, v);
    append_le16(out, v >> 16);
}

inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

}  // namespace imaging
