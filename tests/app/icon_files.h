#pragma once

// Hand-built icon files with PNG entries of any size, so the frame choice can
// be tried on sizes no icon encoder writes (600 x 600, non-square, 21 frames).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "imaging/codecs/codec.h"
#include "tests/support/test_support.h"

namespace icon_files {

struct Size {
    int width;
    int height;
};

inline std::vector<std::uint8_t> png_of(Size size) {
    const imaging::RasterImage image =
        test_support::pattern_image(imaging::Mode::RGBA, size.width, size.height);
    return imaging::png_codec().encode(image, {});
}

inline void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

// ICONDIR, one ICONDIRENTRY per frame, then the PNG payloads.
inline void write_ico(const std::filesystem::path& path, const std::vector<Size>& sizes) {
    std::vector<std::vector<std::uint8_t>> payloads;
    for (const Size size : sizes) payloads.push_back(png_of(size));
    std::vector<std::uint8_t> out;
    put_le(out, 0, 2);
    put_le(out, 1, 2);
    put_le(out, std::uint32_t(sizes.size()), 2);
    std::uint32_t offset = std::uint32_t(6 + 16 * sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        out.push_back(std::uint8_t(sizes[i].width >= 256 ? 0 : sizes[i].width));
        out.push_back(std::uint8_t(sizes[i].height >= 256 ? 0 : sizes[i].height));
        out.push_back(0);      // colours
        out.push_back(0);      // reserved
        put_le(out, 1, 2);     // planes
        put_le(out, 32, 2);    // bits per pixel
        put_le(out, std::uint32_t(payloads[i].size()), 4);
        put_le(out, offset, 4);
        offset += std::uint32_t(payloads[i].size());
    }
    for (const auto& payload : payloads) out.insert(out.end(), payload.begin(), payload.end());
    test_support::write_file(path, out);
}

// 'icns', the file length, then one 'ic07' entry of PNG data per frame; the
// entry's size comes from the PNG header.
inline void write_icns(const std::filesystem::path& path, const std::vector<Size>& sizes) {
    std::vector<std::uint8_t> entries;
    for (const Size size : sizes) {
        const std::vector<std::uint8_t> png = png_of(size);
        entries.insert(entries.end(), {'i', 'c', '0', '7'});
        put_be32(entries, std::uint32_t(8 + png.size()));
        entries.insert(entries.end(), png.begin(), png.end());
    }
    std::vector<std::uint8_t> out = {'i', 'c', 'n', 's'};
    put_be32(out, std::uint32_t(8 + entries.size()));
    out.insert(out.end(), entries.begin(), entries.end());
    test_support::write_file(path, out);
}

}  // namespace icon_files
