// PNG image data, fast: rows filtered with a per-row choice, then deflated in
// strips on every core. The strips form one zlib stream the way parallel gzip
// tools build theirs: each strip is raw deflate primed with the 32 KiB of data
// before it and ended by a sync flush (byte aligned, not final), the last one
// ends the stream, and the strips' Adler-32 sums are combined for the trailer.
#include "imaging/codecs/png_idat.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "imaging/error.h"

namespace imaging::png {

namespace {

// zlib levels 4 and 5 with the strategy it tunes for filtered data. Measured
// on 5120 x 2880 photographs against level 7 (as small as ImageMagick's default
// PNG): level 4 does a quarter of the work, 1 % larger for RGB but 7 % for
// RGBA, whose filtered bytes need level 5's longer lazy matches and hash
// chains to stay within 4 % (at 1.6 times level 4's work). Either keeps two
// cores several times as fast as ImageMagick; level 3 switches to zlib's
// greedy matcher, 7 % larger.
int compression_level(const Scanlines& lines) { return lines.pixel_bytes >= 4 ? 5 : 4; }
constexpr std::size_t kStripBytes = 512u << 10;
constexpr std::size_t kWindowBytes = 32u << 10;
// Far below PNG's 2^31 - 1 limit of a chunk, so no reader has to hold more.
constexpr std::size_t kMaxIdatBytes = 1u << 30;

enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilterCount };

std::uint8_t paeth(int left, int up, int up_left) {
    const int p = left + up - up_left;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - up);
    const int pc = std::abs(p - up_left);
    if (pa <= pb && pa <= pc) return std::uint8_t(left);
    return std::uint8_t(pb <= pc ? up : up_left);
}

void apply_filter(Filter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                  std::size_t bpp, std::uint8_t* out) {
    const std::size_t head = std::min(bpp, n);
    switch (filter) {
    case kNone: std::memcpy(out, row, n); break;
    case kSub:
        std::memcpy(out, row, head);
        for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(row[i] - row[i - bpp]);
        break;
    case kUp:
        for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(row[i] - above[i]);
        break;
    case kAverage:
        for (std::size_t i = 0; i < head; ++i) out[i] = std::uint8_t(row[i] - (above[i] >> 1));
        for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(row[i] - ((row[i - bpp] + above[i]) >> 1));
        break;
    case kPaeth:
        for (std::size_t i = 0; i < head; ++i) out[i] = std::uint8_t(row[i] - above[i]);
        for (std::size_t i = bpp; i < n; ++i)
            out[i] = std::uint8_t(row[i] - paeth(row[i - bpp], above[i], above[i - bpp]));
        break;
    case kFilterCount: break;
    }
}

// The usual heuristic: the filter whose output, read as signed bytes, has the
// smallest sum of magnitudes tends to deflate best.
std::uint64_t filter_cost(const std::uint8_t* filtered, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::uint8_t(filtered[i] < 128 ? filtered[i] : 256 - filtered[i]);
    return sum;
}

struct Strip {
    int first_row = 0;
    int end_row = 0;
    std::vector<std::uint8_t> filtered;  // filter byte + filtered row, per row
    uLong adler = 1;
    std::vector<std::uint8_t> chunks;
};

// Runs job(0 .. count-1) on up to one thread per core; the first failure is rethrown.
void for_each_in_parallel(std::size_t count, const std::function<void(std::size_t)>& job) {
    const std::size_t threads = std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                job(i);
            } catch (...) {
                const std::lock_guard lock(failure_lock);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

void filter_strip(const Scanlines& lines, Strip& strip) {
    const std::size_t n = lines.row_bytes;
    const std::size_t bpp = std::size_t(lines.pixel_bytes);
    std::vector<std::uint8_t> scratch(n * (2 + kFilterCount));
    std::uint8_t* raw[2] = {scratch.data(), scratch.data() + n};
    std::uint8_t* candidates = scratch.data() + 2 * n;
    const std::vector<std::uint8_t> zeros(lines.adaptive_filters ? n : 0);

    strip.filtered.resize(std::size_t(strip.end_row - strip.first_row) * (n + 1));
    // Row y goes to raw[y % 2], so the row above the strip takes the other buffer.
    const std::uint8_t* above = strip.first_row > 0 && lines.adaptive_filters
                                    ? lines.row(strip.first_row - 1, raw[(strip.first_row + 1) % 2])
                                    : zeros.data();
    std::uint8_t* out = strip.filtered.data();
    for (int y = strip.first_row; y < strip.end_row; ++y, out += n + 1) {
        const std::uint8_t* row = lines.row(y, raw[y % 2]);
        Filter best = kNone;
        if (lines.adaptive_filters) {
            std::uint64_t best_cost = UINT64_MAX;
            for (int f = kNone; f < kFilterCount; ++f) {
                std::uint8_t* candidate = candidates + std::size_t(f) * n;
                apply_filter(Filter(f), row, above, n, bpp, candidate);
                const std::uint64_t cost = filter_cost(candidate, n);
                if (cost < best_cost) best_cost = cost, best = Filter(f);
            }
            std::memcpy(out + 1, candidates + std::size_t(best) * n, n);
        } else {
            std::memcpy(out + 1, row, n);
        }
        out[0] = best;
        above = row;
    }
    strip.adler = adler32_z(1, strip.filtered.data(), strip.filtered.size());
}

void append_idat_chunks(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data) {
    for (std::size_t at = 0; at < data.size(); at += kMaxIdatBytes)
        append_chunk(out, "IDAT", data.subspan(at, std::min(kMaxIdatBytes, data.size() - at)));
}

// Deflates one strip into its chunks; the first carries the zlib header, the
// last the stream's Adler-32.
void compress_strip(int level, const Strip* previous, Strip& strip, bool last, uLong stream_adler) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_FILTERED) != Z_OK)
        throw Error("PNG: out of memory while compressing");
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    if (previous) {
        const std::size_t window = std::min(kWindowBytes, previous->filtered.size());
        deflateSetDictionary(&z, previous->filtered.data() + previous->filtered.size() - window, uInt(window));
    }
    const std::size_t header = previous ? 0 : 2;
    std::vector<std::uint8_t> data(header + deflateBound(&z, strip.filtered.size()) + 16);
    if (!previous) {
        data[0] = 0x78;  // deflate, 32 KiB window
        data[1] = 0x5e;  // levels 2-5; (0x78 << 8 | 0x5e) is a multiple of 31
    }
    // zlib counts in 32 bits and a strip of one huge row may pass 4 GiB, so
    // input and output are handed over in pieces.
    constexpr std::size_t kPiece = 1u << 30;
    std::uint8_t* in = strip.filtered.data();
    std::size_t in_left = strip.filtered.size();
    std::uint8_t* out = data.data() + header;
    std::size_t out_left = data.size() - header;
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
    data.resize(header + z.total_out);
    if (last) {
        for (int shift = 24; shift >= 0; shift -= 8) data.push_back(std::uint8_t(stream_adler >> shift));
    }
    append_idat_chunks(strip.chunks, data);
}

}  // namespace

void append_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
    const auto put32 = [&out](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
    };
    put32(std::uint32_t(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put32(std::uint32_t(crc32_z(0, out.data() + type_at, out.size() - type_at)));
}

void append_image_data(std::vector<std::uint8_t>& out, const Scanlines& lines) {
    const std::size_t line_bytes = lines.row_bytes + 1;
    const int rows_per_strip = int(std::clamp<std::size_t>(kStripBytes / line_bytes, 1, std::size_t(lines.height)));
    std::vector<Strip> strips(std::size_t((lines.height + rows_per_strip - 1) / rows_per_strip));
    for (std::size_t s = 0; s < strips.size(); ++s) {
        strips[s].first_row = int(s) * rows_per_strip;
        strips[s].end_row = std::min(lines.height, strips[s].first_row + rows_per_strip);
    }

    for_each_in_parallel(strips.size(), [&](std::size_t s) { filter_strip(lines, strips[s]); });
    uLong adler = strips[0].adler;
    for (std::size_t s = 1; s < strips.size(); ++s)
        adler = adler32_combine(adler, strips[s].adler, z_off_t(strips[s].filtered.size()));
    const int level = compression_level(lines);
    for_each_in_parallel(strips.size(), [&](std::size_t s) {
        compress_strip(level, s > 0 ? &strips[s - 1] : nullptr, strips[s], s + 1 == strips.size(), adler);
    });

    std::size_t total = 0;
    for (const Strip& strip : strips) total += strip.chunks.size();
    out.reserve(out.size() + total + 12);
    for (const Strip& strip : strips) out.insert(out.end(), strip.chunks.begin(), strip.chunks.end());
}

}  // namespace imaging::png
