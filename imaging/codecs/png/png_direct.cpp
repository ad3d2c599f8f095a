// The image data of common PNG files without libpng's row machinery: one
// libdeflate call over the whole zlib stream (two to three times zlib's
// inflate), then unfiltering that uses every core where the filters allow.
// Pictures whose filtered rows would pass kWholeInflateBytes are inflated by
// zlib a band of rows at a time instead, so that their decode holds one copy
// of the picture, not two.
#include "imaging/codecs/png/png_direct.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/big_buffers.h"
#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/png/png_unfilter.h"
#include "imaging/parallel_rows.h"

namespace imaging::png {

namespace {

constexpr std::size_t kSignatureBytes = 8;

bool is_type(const std::uint8_t* chunk, const char* type) { return std::memcmp(chunk + 4, type, 4) == 0; }

// Bytes per pixel of an 8-bit colour type, 0 for the others.
int pixel_bytes_of(int colour_type) {
    switch (colour_type) {
    case 0: case 3: return 1;
    case 4: return 2;
    case 2: return 3;
    case 6: return 4;
    default: return 0;
    }
}

constexpr std::size_t kWholeInflateBytes = std::size_t(256) << 20;
constexpr std::size_t kBandBytes = std::size_t(32) << 20;

struct Piece {
    std::size_t at;  // the chunk's length, type, data and CRC
    std::size_t length;
    std::size_t offset;  // in the stream
    const std::uint8_t* typed(std::span<const std::uint8_t> file) const { return file.data() + at + 4; }
};

// Inflates the zlib stream held by `pieces` a band of rows at a time and
// unfilters each band into the image, the first row of a band against the
// last row of the one before.
bool read_in_bands(std::span<const std::uint8_t> file, const std::vector<Piece>& pieces, RasterImage& image) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    const std::size_t row_bytes = image.row_bytes();
    const std::size_t line = row_bytes + 1;
    const int band_rows = int(std::clamp<std::size_t>(kBandBytes / line, 1, std::size_t(image.height())));
    const BigBytes band = big_bytes(std::size_t(band_rows) * line + 1);
    std::uint8_t* const first_row = image.mutable_row(0);
    const std::size_t stride = image.stride();
    std::size_t piece = 0;
    int status = Z_OK;
    for (int top = 0; top < image.height(); top += band_rows) {
        const int rows = std::min(band_rows, image.height() - top);
        z.next_out = band.get();
        z.avail_out = uInt(std::size_t(rows) * line);
        while (z.avail_out > 0) {
            if (status == Z_STREAM_END) return false;  // too little data
            if (z.avail_in == 0) {
                if (piece == pieces.size()) return false;
                z.next_in = const_cast<std::uint8_t*>(pieces[piece].typed(file) + 4);
                z.avail_in = uInt(pieces[piece].length);
                ++piece;
            }
            status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) return false;
        }
        const std::uint8_t* above = top > 0 ? first_row + std::size_t(top - 1) * stride : nullptr;
        if (!unfilter_rows(band.get(), rows, row_bytes, image.bytes_per_pixel(),
                           [&](int y) { return first_row + std::size_t(top + y) * stride; }, above))
            return false;
    }
    return true;
}

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};

}  // namespace

std::optional<ChunkList> find_image_data(FileWindow& file) {
    ChunkList list;
    DirectImageData& where = list.image_data;
    bool in_data = false;
    for (std::size_t at = kSignatureBytes; at < file.size();) {
        if (file.size() - at < 12) return std::nullopt;
        const std::span<const std::uint8_t> header = file.at(at, 8);  // length and type
        if (header.size() < 8) return std::nullopt;
        const std::uint32_t length = load_be32(header, 0);
        if (length > file.size() - at - 12) return std::nullopt;
        const std::uint8_t* chunk = header.data();
        const std::size_t next = at + 12 + length;
        if (is_type(chunk, "IDAT")) {
            if (where.end != 0 && !in_data) return std::nullopt;  // a second run of image data
            if (!in_data) where.begin = at;
            in_data = true;
            where.end = next;
        } else {
            in_data = false;
            if (is_type(chunk, "tRNS")) list.has_transparency = true;
            if (is_type(chunk, "IEND")) break;
        }
        at = next;
    }
    if (where.end == 0) return std::nullopt;
    return list;
}

std::optional<DirectImageData> find_direct_image_data(std::span<const std::uint8_t> file) {
    constexpr std::size_t kHeaderChunk = 8 + 13 + 4;
    if (file.size() < kSignatureBytes + kHeaderChunk) return std::nullopt;
    const std::uint8_t* header = file.data() + kSignatureBytes;
    if (!is_type(header, "IHDR") || load_be32(file, kSignatureBytes) != 13) return std::nullopt;
    const int depth = header[16], colour = header[17], interlace = header[20];
    if (depth != 8 || interlace != 0 || pixel_bytes_of(colour) == 0) return std::nullopt;
    FileWindow window(file);
    const std::optional<ChunkList> list = find_image_data(window);
    // A grey or RGB file's transparent colour becomes an alpha band.
    if (!list || (list->has_transparency && colour != 3)) return std::nullopt;
    return list->image_data;
}

bool read_direct_image_data(std::span<const std::uint8_t> file, const DirectImageData& where,
                            RasterImage& image) {
    // The zlib stream, gathered from its chunks (whose CRCs are checked, as
    // libpng checks them) on every core into pages that nothing touched before.
    std::vector<Piece> pieces;
    std::size_t compressed = 0;
    for (std::size_t at = where.begin; at < where.end;) {
        const std::uint32_t length = load_be32(file, at);
        pieces.push_back({at, length, compressed});
        compressed += length;
        at += 12 + length;
    }
    const std::size_t row_bytes = image.row_bytes();
    const std::size_t filtered_size = (row_bytes + 1) * std::size_t(image.height());
    const bool in_bands = filtered_size > kWholeInflateBytes;
    BigBytes joined;
    const std::uint8_t* stream = pieces.front().typed(file) + 4;
    if (pieces.size() > 1 && !in_bands) {
        joined = big_bytes(compressed);
        stream = joined.get();
    }
    std::atomic<bool> intact{true};
    parallel_rows(int(pieces.size()), compressed / pieces.size(), [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const Piece& piece = pieces[std::size_t(i)];
            if (libdeflate_crc32(0, piece.typed(file), 4 + piece.length) != load_be32(file, piece.at + 8 + piece.length))
                intact = false;
            if (joined) std::memcpy(joined.get() + piece.offset, piece.typed(file) + 4, piece.length);
        }
    });
    if (!intact) return false;
    if (in_bands) return read_in_bands(file, pieces, image);

    // One byte more, which unfiltering may read.
    const BigBytes filtered = big_bytes(filtered_size + 1);
    // Not touched ahead: a damaged file claiming a huge picture then fails
    // having used only the memory its data filled.
    const Decompressor inflater;
    if (!inflater.d) return false;
    std::size_t produced = 0;
    if (libdeflate_zlib_decompress(inflater.d, stream, compressed, filtered.get(), filtered_size,
                                   &produced) != LIBDEFLATE_SUCCESS ||
        produced != filtered_size)
        return false;
    joined.reset();  // the compressed copy is done with before the rows are written

    std::uint8_t* const first_row = image.mutable_row(0);
    const std::size_t stride = image.stride();
    // The data is all there: the rows will all be written.
    touch_pages_in_parallel(first_row, stride * std::size_t(image.height()));
    return unfilter_rows(filtered.get(), image.height(), row_bytes, image.bytes_per_pixel(),
                         [&](int y) { return first_row + std::size_t(y) * stride; });
}

std::span<const std::uint8_t> empty_idat_chunk() {
    // Length 8, "IDAT", a zlib header, one final fixed block holding only its
    // end code, the Adler-32 of nothing, and the chunk's CRC.
    static const std::array<std::uint8_t, 20> chunk = [] {
        std::array<std::uint8_t, 20> bytes{0, 0, 0, 8, 'I', 'D', 'A', 'T', 0x78, 0x01, 0x03, 0x00, 0, 0, 0, 1};
        const std::uint32_t crc = libdeflate_crc32(0, bytes.data() + 4, 12);
        for (int i = 0; i < 4; ++i) bytes[std::size_t(16 + i)] = std::uint8_t(crc >> (24 - 8 * i));
        return bytes;
    }();
    return chunk;
}

}  // namespace imaging::png
