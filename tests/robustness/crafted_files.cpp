/*
 * Builds PNG chunks, TIFFs and JPEGs byte by byte without an image encoder, so a header can state
 * sizes that the data does not back. append joins runs of bytes and the byte-order helpers write
 * the integers; each function extends or returns a plain byte vector.
 */
#include "robustness/crafted_files.h"

#include <zlib.h>

#include "imaging/codecs/byte_order.h"

namespace crafted {

using imaging::append_be32;
using imaging::append_le16;
using imaging::append_le32;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void png_chunk(Bytes& out, const char* type, const Bytes& data) {
    // The length counts the data alone, while the CRC below covers the type and the data.
    append_be32(out, std::uint32_t(data.size()));
    Bytes body(type, type + 4);
    append(body, data);
    append(out, body);
    append_be32(out, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

Bytes tiff_with_pages(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pages) {
    Bytes out{'I', 'I', 42, 0};
    append_le32(out, 8);
    // Writes one 12-byte directory entry: tag, type, a count of 1 and a 4-byte value field. A
    // 16-bit value (type 3) takes the first two bytes of that field, and two zero bytes fill the
    // rest.
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        append_le16(out, tag);
        append_le16(out, type);
        append_le32(out, 1);
        if (type == 3) {
            append_le16(out, value);
            append_le16(out, 0);
        } else {
            append_le32(out, value);
        }
    };
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::uint32_t ifd_start = std::uint32_t(out.size());
        const std::uint32_t entries = 9;
        // The strip follows its own directory: a 2-byte count, the entries and a 4-byte link. The
        // first page starts at 8, so its strip is at 8 + 2 + 108 + 4 = 122 and the next directory
        // at 138. The constant must match the number of entry calls below.
        const std::uint32_t strip = ifd_start + 2 + entries * 12 + 4;
        append_le16(out, entries);
        entry(256, 4, pages[i].first);    // ImageWidth
        entry(257, 4, pages[i].second);   // ImageLength
        entry(258, 3, 8);                 // BitsPerSample
        entry(259, 3, 1);                 // no compression
        entry(262, 3, 1);                 // black is zero
        entry(273, 4, strip);             // StripOffsets
        entry(277, 3, 1);                 // SamplesPerPixel
        entry(278, 4, pages[i].second);   // RowsPerStrip
        entry(279, 4, 16);                // StripByteCounts
        const bool last = i + 1 == pages.size();
        // A zero link ends the chain of pages.
        append_le32(out, last ? 0 : strip + 16);
        out.resize(out.size() + 16, 0x80);
    }
    return out;
}

Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height) {
    Bytes out{0xff, 0xd8};
    append(out, {0xff, 0xdb, 0, 67, 0});  // DQT: table 0, all ones
    // The segment length of 67 counts itself (2), the table byte (1) and these 64 entries.
    out.resize(out.size() + 64, 1);
    append(out, {0xff, 0xc0, 0, 11, 8});  // SOF0, 8-bit
    // The frame header takes height before width, high byte first.
    out.push_back(std::uint8_t(height >> 8));
    out.push_back(std::uint8_t(height));
    out.push_back(std::uint8_t(width >> 8));
    out.push_back(std::uint8_t(width));
    append(out, {1, 1, 0x11, 0});          // one component
    append(out, {0xff, 0xda, 0, 8, 1, 1, 0, 0, 63, 0});  // SOS
    append(out, {0x00, 0x00, 0xff, 0xd9});
    return out;
}

}  // namespace crafted
