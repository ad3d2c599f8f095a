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
#include "imaging/parallel.h"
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

// Where a band of filtered rows is unfiltered to, and how it reaches the
// picture: 8-bit rows straight into the picture's rows; 16-bit ones in place,
// in the band itself, and then narrowed (or for "I;16" put in the machine's
// byte order) into the picture on every core.
class RowStore {
public:
    RowStore(RasterImage& image, int sample_bytes)
        : first_row_(image.mutable_row(0)),
          stride_(image.stride()),
          samples_(std::size_t(image.width()) * std::size_t(image.bands())),
          sample_bytes_(sample_bytes),
          keep_16_bits_(image.mode() == Mode::I16),
          pixel_bytes_(image.bands() * sample_bytes),
          row_bytes_(samples_ * std::size_t(sample_bytes)) {}

    std::size_t row_bytes() const { return row_bytes_; }

    // Rows [top, top + rows) from `band`, whose first row is filtered against
    // `above` (nullptr: the picture's first row). `band` holds their filter
    // bytes and rows and one more readable byte.
    bool store(std::uint8_t* band, int top, int rows, const std::uint8_t* above) const {
        const std::size_t line = row_bytes_ + 1;
        if (sample_bytes_ == 1)
            return unfilter_rows(band, rows, row_bytes_, pixel_bytes_,
                                 [&](int y) { return first_row_ + std::size_t(top + y) * stride_; }, above);
        if (!unfilter_rows(band, rows, row_bytes_, pixel_bytes_,
                           [&](int y) { return band + std::size_t(y) * line + 1; }, above))
            return false;
        parallel_rows(rows, row_bytes_, [&](int first, int last) {
            for (int y = first; y < last; ++y)
                narrow_row(band + std::size_t(y) * line + 1, first_row_ + std::size_t(top + y) * stride_);
        });
        return true;
    }

    // The unfiltered row `y` of a band that store() has taken, for the band after it.
    const std::uint8_t* unfiltered_row(const std::uint8_t* band, int top, int y) const {
        if (sample_bytes_ == 1) return first_row_ + std::size_t(top + y) * stride_;
        return band + std::size_t(y) * (row_bytes_ + 1) + 1;
    }

private:
    void narrow_row(const std::uint8_t* in, std::uint8_t* out) const {
        if (keep_16_bits_) {
            for (std::size_t i = 0; i < samples_; ++i) {
                const std::uint16_t v = std::uint16_t(in[2 * i] << 8 | in[2 * i + 1]);
                std::memcpy(out + 2 * i, &v, 2);
            }
            return;
        }
        // round(v * 255 / 65535) is round(v / 257), and 257 is odd: no ties.
        for (std::size_t i = 0; i < samples_; ++i)
            out[i] = std::uint8_t((unsigned(in[2 * i] << 8 | in[2 * i + 1]) + 128) / 257);
    }

    std::uint8_t* first_row_;
    std::size_t stride_;
    std::size_t samples_;
    int sample_bytes_;
    bool keep_16_bits_;
    int pixel_bytes_;
    std::size_t row_bytes_;
};

// Inflates the zlib stream held by `pieces` a band of rows at a time and
// stores each band into the image, the first row of a band filtered against
// the last row of the one before. zlib's inflation is the one part that runs
// on one core, so the next band is inflated while this one is stored (that
// store then runs on one core too, beside it), and the deflate data is
// inflated raw: the band's Adler-32 is summed beside it, by libdeflate,
// instead of inside the inflation.
bool read_in_bands(std::span<const std::uint8_t> file, const std::vector<Piece>& pieces, const RowStore& rows_to,
                   int height) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::size_t piece = 0;
    const auto refill = [&] {  // false at the end of the data
        while (z.avail_in == 0) {
            if (piece == pieces.size()) return false;
            z.next_in = const_cast<std::uint8_t*>(pieces[piece].typed(file) + 4);
            z.avail_in = uInt(pieces[piece].length);
            ++piece;
        }
        return true;
    };
    // The stream's bytes around the deflate data: its header and its trailer.
    const auto take = [&](std::uint8_t* out, int n) {
        for (int i = 0; i < n; ++i, ++z.next_in, --z.avail_in) {
            if (!refill()) return false;
            out[i] = *z.next_in;
        }
        return true;
    };
    std::uint8_t header[2];
    if (!take(header, 2) || (header[0] & 0x0f) != Z_DEFLATED || (header[0] >> 4) > 7 ||
        (header[0] << 8 | header[1]) % 31 != 0 || (header[1] & 0x20) != 0)
        return false;

    const std::size_t row_bytes = rows_to.row_bytes();
    const std::size_t line = row_bytes + 1;
    const int band_rows = int(std::clamp<std::size_t>(kBandBytes / line, 1, std::size_t(height)));
    int status = Z_OK;
    const auto inflate_rows = [&](std::uint8_t* band, int rows) {
        z.next_out = band;
        z.avail_out = uInt(std::size_t(rows) * line);
        while (z.avail_out > 0) {
            if (status == Z_STREAM_END || !refill()) return false;  // too little data
            status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) return false;
        }
        return true;
    };
    const auto rows_from = [&](int top) { return std::min(band_rows, height - top); };
    const BigBytes bands[2] = {big_bytes(std::size_t(band_rows) * line + 1),
                               big_bytes(height > band_rows ? std::size_t(band_rows) * line + 1 : 0)};
    // The last row of the band before, when it lives in the band (16 bits).
    std::vector<std::uint8_t> above(line);
    uLong adler = 1;  // of no bytes
    if (!inflate_rows(bands[0].get(), rows_from(0))) return false;
    for (int top = 0, band = 0; top < height; top += band_rows, band ^= 1) {
        const int next_top = top + band_rows;
        std::uint8_t* const current = bands[band].get();
        const std::size_t size = std::size_t(rows_from(top)) * line;
        std::uint32_t band_adler = 1;
        bool stored = true, inflated = true;
        parallel_for(next_top < height ? 2 : 1, 1, [&](std::size_t first, std::size_t last) {
            for (std::size_t job = first; job < last; ++job) {
                if (job == 0) {
                    band_adler = libdeflate_adler32(1, current, size);  // before the rows are undone in place
                    stored = rows_to.store(current, top, rows_from(top), top > 0 ? above.data() : nullptr);
                } else {
                    inflated = inflate_rows(bands[band ^ 1].get(), rows_from(next_top));
                }
            }
        });
        if (!stored || !inflated) return false;
        adler = adler32_combine(adler, band_adler, z_off_t(size));
        std::memcpy(above.data(), rows_to.unfiltered_row(current, top, rows_from(top) - 1), row_bytes);
    }
    // As zlib checks it: where the deflate data ended with the rows, and its
    // trailer is there.
    std::uint8_t trailer[4];
    return status != Z_STREAM_END || !take(trailer, 4) || load_be32(trailer, 0) == adler;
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
    if (!(depth == 8 || (depth == 16 && colour != 3)) || interlace != 0 || pixel_bytes_of(colour) == 0)
        return std::nullopt;
    FileWindow window(file);
    std::optional<ChunkList> list = find_image_data(window);
    // A grey or RGB file's transparent colour becomes an alpha band.
    if (!list || (list->has_transparency && colour != 3)) return std::nullopt;
    list->image_data.sample_bytes = depth / 8;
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
    const RowStore rows_to(image, where.sample_bytes);
    const std::size_t row_bytes = rows_to.row_bytes();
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
    if (in_bands) return read_in_bands(file, pieces, rows_to, image.height());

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

    // The data is all there: the rows will all be written (16-bit rows are
    // narrowed into them on every core anyway).
    if (where.sample_bytes == 1)
        touch_pages_in_parallel(image.mutable_row(0), image.stride() * std::size_t(image.height()));
    return rows_to.store(filtered.get(), 0, image.height(), nullptr);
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
