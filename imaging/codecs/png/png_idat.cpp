// PNG image data, fast: rows filtered (png_filter.cpp), then deflated in strips
// on every core. The strips form one zlib stream the way parallel gzip tools
// build theirs: each strip is raw deflate ended by a sync flush (byte aligned,
// not final; png_libdeflate.cpp ends libdeflate's strips the same way), the
// last one ends the stream, and the strips' Adler-32 sums are combined for
// the trailer.
//
// Each strip is deflated the way that suits it. The filtered rows of a
// photograph repeat little: searching for matches costs most of the time and
// gains nothing, as short matches take more bits than the literals they
// replace. Such strips are coded as literals and runs of one byte (zlib's
// Z_RLE), which on 5120 x 2880 photographs comes within 1 % of ImageMagick's
// default PNG (zlib level 7) for RGB and RGBA, at about a tenth of its work.
// Drawings and screenshots repeat, and there runs alone would be up to
// 2.5 times larger: strips where a quick libdeflate pass over samples beats
// the samples' entropy are deflated with matches, primed with the 32 KiB
// before the strip.
//
// Between the two lie smooth pictures with fine texture (gradients under a
// pattern, as many wallpapers are): runs come out 4 to 6 % above zlib's level
// 7 there, while a quick pass still finds little. Samples from across the
// picture, filtered and deflated each way, tell such a picture, and its
// strips then get lazy matching by libdeflate, which does zlib's level 7 work
// in 0.45 to 0.6 of its time, no larger (it cannot be primed with the strip
// before, which costs little at 512 KiB a strip). Where Up rows throughout
// come within reach of that, they are taken with libdeflate's level 6: on the
// 5120 x 2880 Kay wallpaper a per-row filter choice takes Paeth for a third
// of the rows, whose output repeats less, and level 6 then comes out 3.5 %
// above level 7, while Up rows at level 6 come within 1.3 % of it, in half
// its time and without the per-row choice's work.
#include "imaging/codecs/png/png_idat.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/png/png_filter.h"
#include "imaging/codecs/png/png_libdeflate.h"
#include "imaging/error.h"
#include "imaging/parallel.h"
#include "imaging/progress.h"

namespace imaging::png {

namespace {

// zlib's default level for strips deflated with matches: on the charts and
// screenshots tried, 0.3 to 3 % smaller than level 4.
constexpr int kMatchLevel = 6;
constexpr int kNarrowMatchLevel = 4;
// libdeflate's levels of lazy matching, for Up rows and for rows of their own
// filters.
constexpr int kUpLazyLevel = 6;
constexpr int kLazyLevel = 7;
// A costlier way to deflate the picture is taken where, on the samples, the
// cheaper ones come out more than this share above the smallest. On the Kay
// wallpaper runs come out 4.7 % above lazy matching, Up rows 1.6 %; on the
// other wallpapers and the photographs tried runs 0.2 % at most.
constexpr double kWorthMore = 0.025;
constexpr std::size_t kStripBytes = 512u << 10;
constexpr std::size_t kStripsPerThread = 4;
constexpr std::size_t kWindowBytes = 32u << 10;
// Far below PNG's 2^31 - 1 limit of a chunk, so no reader has to hold more.
constexpr std::size_t kMaxIdatBytes = 1u << 30;

// Bytes left uninitialised until written: the kernel clears each new page on
// its first write anyway, and a vector would first clear it once more. A
// buffer is reused from one group of strips to the next, so its pages are
// made once.
struct Buffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;

    void resize(std::size_t n) {
        if (n > capacity) bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity = n);
        size = n;
    }
    std::span<const std::uint8_t> all() const { return {bytes.get(), size}; }
};

// How a strip is deflated: by zlib as runs, or with matches primed by the
// strip before; or by libdeflate with lazy matching.
enum class Coding { Runs, Matches, NarrowMatches, UpLazyMatches, LazyMatches };

int level_of(Coding coding) {
    switch (coding) {
    case Coding::NarrowMatches: return kNarrowMatchLevel;
    case Coding::UpLazyMatches: return kUpLazyLevel;
    case Coding::LazyMatches: return kLazyLevel;
    default: return kMatchLevel;
    }
}

bool by_libdeflate(Coding coding) { return coding == Coding::UpLazyMatches || coding == Coding::LazyMatches; }

// The way the whole picture is deflated: its rows' filters, and the coding
// of strips where matches pay and where they do not (the same: no strip is
// tested).
struct Plan {
    RowFilters filters = RowFilters::Adaptive;
    Coding with_repeats = Coding::Matches;
    Coding without_repeats = Coding::Runs;
};

struct Strip {
    int first_row = 0;
    int end_row = 0;
    Buffer filtered;  // filter byte + filtered row, per row
    uLong adler = 1;
    Buffer deflated;
    std::vector<std::uint8_t> chunks;
};

// Runs job(0 .. count-1), one strip at a time per thread.
void for_each_in_parallel(std::size_t count, const std::function<void(std::size_t)>& job) {
    parallel_for(count, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) job(i);
    });
}

void filter_strip(const Scanlines& lines, RowFilters filters, Strip& strip) {
    strip.filtered.resize(std::size_t(strip.end_row - strip.first_row) * (lines.row_bytes + 1));
    filter_rows(lines, filters, strip.first_row, strip.end_row, strip.filtered.bytes.get());
    strip.adler = libdeflate_adler32(1, strip.filtered.bytes.get(), strip.filtered.size);  // a quarter of zlib's time
}

// Whether deflating `data` with matches would pay: a quick libdeflate pass
// over samples of it (a quarter of a strip) against their entropy, which
// literals and runs come close to. The strips of photographs came out 3 to
// 38 % above their entropy, most of those of drawings and screenshots far
// below; fewer samples sent some of a chart's strips to runs, 3 % larger.
bool matches_pay(std::span<const std::uint8_t> data) {
    constexpr std::size_t kSamples = 8;
    constexpr std::size_t kSampleBytes = 16u << 10;
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> quick(
        libdeflate_alloc_compressor(1), libdeflate_free_compressor);
    if (!quick) throw Error("PNG: out of memory while compressing");
    const std::size_t sample = std::min(kSampleBytes, data.size());
    const std::size_t samples = data.size() >= kSamples * sample ? kSamples : 1;
    std::vector<std::uint8_t> packed(libdeflate_deflate_compress_bound(quick.get(), sample));
    double entropy = 0;
    double deflated = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint8_t* at = data.data() + (samples > 1 ? (data.size() - sample) * i / (samples - 1) : 0);
        entropy += entropy_bits(at, sample) / 8;
        const std::size_t size = libdeflate_deflate_compress(quick.get(), at, sample, packed.data(), packed.size());
        deflated += double(size > 0 ? size : sample);
    }
    return deflated < entropy;
}

// The size of `data` deflated raw by zlib at `level` with `strategy`.
std::size_t deflated_size(std::span<const std::uint8_t> data, int level, int strategy) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) throw Error("PNG: out of memory while compressing");
    std::vector<std::uint8_t> out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<std::uint8_t*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw Error("PNG: compression failed");
    return size;
}

// The size of `data` deflated by libdeflate at `level`.
std::size_t libdeflate_size(LibdeflateStrips& libdeflate, std::span<const std::uint8_t> data, int level) {
    std::vector<std::uint8_t> out(LibdeflateStrips::bound(data.size()));
    return libdeflate.deflate(level, data, out, true);
}

// The plan for a picture whose rows may take filters: the cheapest of runs,
// Up rows at libdeflate's level 6 and lazy matching on rows of their own
// filters whose size on samples comes within kWorthMore of the smallest. The
// samples: a piece from the middle of strips spread over the picture.
Plan plan_for(const Scanlines& lines, int rows_per_strip, std::size_t strip_count) {
    constexpr std::size_t kSamples = 8;
    constexpr std::size_t kPieceBytes = 64u << 10;
    const Plan runs{RowFilters::Adaptive, Coding::Matches, Coding::Runs};
    if (strip_count < kSamples) return runs;  // small pictures: the test would cost more than it saves
    // Its own compressors, freed before the strips' deflating can reuse their memory.
    LibdeflateStrips libdeflate;
    const std::size_t line_bytes = lines.row_bytes + 1;
    const std::size_t piece_rows = (kPieceBytes + line_bytes - 1) / line_bytes;
    std::vector<std::size_t> runs_sizes(kSamples), lazy_sizes(kSamples), up_sizes(kSamples);
    parallel_for(kSamples, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            Strip piece;
            const int strip_row = int(i * (strip_count - 1) / (kSamples - 1)) * rows_per_strip;
            const int strip_rows = std::min(rows_per_strip, lines.height - strip_row);
            const int rows = int(std::min(piece_rows, std::size_t(strip_rows)));
            piece.first_row = strip_row + (strip_rows - rows) / 2;
            piece.end_row = piece.first_row + rows;
            const auto middle = [&] {
                const auto all = piece.filtered.all();
                return all.subspan((all.size() - std::min(kPieceBytes, all.size())) / 2, std::min(kPieceBytes, all.size()));
            };
            filter_strip(lines, RowFilters::Adaptive, piece);
            runs_sizes[i] = deflated_size(middle(), kMatchLevel, Z_RLE);
            lazy_sizes[i] = libdeflate_size(libdeflate, middle(), kLazyLevel);
            filter_strip(lines, RowFilters::Up, piece);
            up_sizes[i] = libdeflate_size(libdeflate, middle(), kUpLazyLevel);
        }
    });
    const auto total = [](const std::vector<std::size_t>& sizes) {
        return double(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}));
    };
    const double within_reach = std::min({total(runs_sizes), total(lazy_sizes), total(up_sizes)}) * (1 + kWorthMore);
    if (total(runs_sizes) <= within_reach) return runs;
    if (total(up_sizes) <= within_reach) return {RowFilters::Up, Coding::UpLazyMatches, Coding::UpLazyMatches};
    return {RowFilters::Adaptive, Coding::Matches, Coding::LazyMatches};
}

void append_idat_chunks(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data) {
    for (std::size_t at = 0; at < data.size(); at += kMaxIdatBytes)
        append_chunk(out, "IDAT", data.subspan(at, std::min(kMaxIdatBytes, data.size() - at)));
}

constexpr std::size_t kTrailerBytes = 4;

// Deflates the strip by zlib into strip.deflated after `header` bytes, with
// room for the trailer after it; returns the deflated bytes.
std::size_t deflate_by_zlib(Coding coding, const Strip* previous, Strip& strip, std::size_t header, bool last) {
    z_stream z{};
    const int strategy = coding == Coding::Runs ? Z_RLE : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&z, level_of(coding), Z_DEFLATED, -15, 9, strategy) != Z_OK)
        throw Error("PNG: out of memory while compressing");
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    if (previous && coding != Coding::Runs) {
        const auto window = previous->filtered.all().last(std::min(kWindowBytes, previous->filtered.size));
        deflateSetDictionary(&z, window.data(), uInt(window.size()));
    }
    // deflateBound counts for Z_FINISH; a sync flush adds up to a few bytes.
    constexpr std::size_t kFlushBytes = 16;
    Buffer& data = strip.deflated;
    data.resize(header + deflateBound(&z, strip.filtered.size) + kFlushBytes + kTrailerBytes);
    // zlib counts in 32 bits and a strip of one huge row may pass 4 GiB, so
    // input and output are handed over in pieces.
    constexpr std::size_t kPiece = 1u << 30;
    std::uint8_t* in = strip.filtered.bytes.get();
    std::size_t in_left = strip.filtered.size;
    std::uint8_t* out = data.bytes.get() + header;
    std::size_t out_left = data.size - header - kTrailerBytes;
    for (;;) {
        if (z.avail_in == 0 && in_left > 0) {
            z.next_in = in;
            z.avail_in = uInt(std::min(in_left, kPiece));
            in += z.avail_in;
            in_left -= z.avail_in;
        }
        if (z.avail_out == 0 && out_left > 0) {
            z.next_out = out;
            z.avail_out = uInt(std::min(out_left, kPiece));
            out += z.avail_out;
            out_left -= z.avail_out;
        }
        const bool all_given = in_left == 0;
        const int status = deflate(&z, !all_given ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
        if (status == Z_STREAM_ERROR) throw Error("PNG: compression failed");
        const bool flushed = all_given && z.avail_in == 0 && z.avail_out > 0;
        if (last ? status == Z_STREAM_END : flushed) break;
        if (z.avail_out == 0 && out_left == 0) throw Error("PNG: compression failed");
    }
    return z.total_out;
}

// The same by libdeflate.
std::size_t deflate_by_libdeflate(LibdeflateStrips& libdeflate, Coding coding, Strip& strip, std::size_t header,
                                  bool last) {
    Buffer& data = strip.deflated;
    data.resize(header + LibdeflateStrips::bound(strip.filtered.size) + kTrailerBytes);
    return libdeflate.deflate(level_of(coding), strip.filtered.all(),
                              {data.bytes.get() + header, data.size - header - kTrailerBytes}, last);
}

// Deflates one strip into its chunks; the first carries the zlib header, the
// last the stream's Adler-32.
void compress_strip(LibdeflateStrips& libdeflate, Coding coding, const Strip* previous, Strip& strip, bool last,
                    uLong stream_adler) {
    const std::size_t header = previous ? 0 : 2;
    std::size_t size = header + (by_libdeflate(coding) ? deflate_by_libdeflate(libdeflate, coding, strip, header, last)
                                                       : deflate_by_zlib(coding, previous, strip, header, last));
    Buffer& data = strip.deflated;
    if (!previous) {
        data.bytes[0] = 0x78;  // deflate, 32 KiB window
        data.bytes[1] = 0x9c;  // default level; (0x78 << 8 | 0x9c) is a multiple of 31
    }
    if (last) {
        store_be32({data.bytes.get(), data.size}, size, stream_adler);
        size += kTrailerBytes;
    }
    strip.chunks.clear();
    append_idat_chunks(strip.chunks, data.all().first(size));
}

}  // namespace

void append_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
    append_be32(out, std::uint32_t(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    append_be32(out, std::uint32_t(crc32_z(0, out.data() + type_at, out.size() - type_at)));
}

void write_image_data(ByteSink& out, const Scanlines& lines) {
    const std::size_t line_bytes = lines.row_bytes + 1;
    const int rows_per_strip = int(std::clamp<std::size_t>(kStripBytes / line_bytes, 1, std::size_t(lines.height)));
    const std::size_t strip_count = std::size_t((lines.height + rows_per_strip - 1) / rows_per_strip);
    // A group of strips, a few per thread, is filtered, compressed and written
    // before the next: only the group is held, never the whole filtered or
    // compressed picture. The group's last strip stays for the next one's window.
    const std::size_t group = std::size_t(thread_limit()) * kStripsPerThread;
    const Coding unfiltered = lines.row_bytes < kNarrowRowBytes ? Coding::NarrowMatches : Coding::Matches;
    const Plan plan = lines.adaptive_filters ? plan_for(lines, rows_per_strip, strip_count)
                                             : Plan{RowFilters::None, unfiltered, unfiltered};
    LibdeflateStrips libdeflate;
    std::vector<Strip> buffers(std::min(group, strip_count));
    Strip previous;
    uLong adler = 1;  // of no bytes
    for (std::size_t first = 0; first < strip_count; first += group) {
        const std::span<Strip> strips(buffers.data(), std::min(group, strip_count - first));
        for (std::size_t s = 0; s < strips.size(); ++s) {
            strips[s].first_row = int(first + s) * rows_per_strip;
            strips[s].end_row = std::min(lines.height, strips[s].first_row + rows_per_strip);
        }
        for_each_in_parallel(strips.size(), [&](std::size_t s) { filter_strip(lines, plan.filters, strips[s]); });
        for (const Strip& strip : strips) adler = adler32_combine(adler, strip.adler, z_off_t(strip.filtered.size));
        for_each_in_parallel(strips.size(), [&](std::size_t s) {
            const Coding coding = plan.with_repeats == plan.without_repeats || matches_pay(strips[s].filtered.all())
                                      ? plan.with_repeats
                                      : plan.without_repeats;
            const Strip* before = s > 0 ? &strips[s - 1] : first > 0 ? &previous : nullptr;
            compress_strip(libdeflate, coding, before, strips[s], first + s + 1 == strip_count, adler);
            report_rows(RowStage::Encoding, strips[s].end_row - strips[s].first_row, lines.height);
        });
        for (const Strip& strip : strips) out.append(strip.chunks);
        std::swap(previous, strips.back());
    }
}

}  // namespace imaging::png
