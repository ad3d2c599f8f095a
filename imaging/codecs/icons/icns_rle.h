// The byte-run compression of ICNS 24-bit (is32, il32, ih32, it32) and ARGB
// (ic04, ic05) entries: the channels are stored one after another, each as
// runs where a control byte below 0x80 copies the next (byte + 1) bytes and
// one from 0x80 repeats the next byte (byte - 125) times.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace imaging::icns {

// The `planes` channels of `plane_bytes` bytes each, in stored order. Data
// that ends early or a run that passes the last channel throws an Error
// beginning with `where`.
std::vector<std::uint8_t> unpack_planes(std::span<const std::uint8_t> packed, std::size_t plane_bytes, int planes,
                                        const std::string& where);

// Appends one channel packed as above: repeats of three or more bytes as
// runs, everything else as literal stretches.
void pack_plane(std::span<const std::uint8_t> plane, std::vector<std::uint8_t>& out);

}  // namespace imaging::icns
