// Strips deflated by libdeflate, joined into one stream. libdeflate has no
// sync flush: its output ends with a final block, and where that block starts
// only decoding tells. So zlib's inflate walks the strip's blocks, stopping at
// each block's end (Z_BLOCK, as zlib's gzjoin example does); the header bit
// that marks a block final is cleared as the walk reaches it, and after that
// block's end an empty stored block (3 header bits, padding to the byte,
// LEN 0, NLEN 0xffff) brings the stream to a byte boundary for the next
// strip. The walk costs about a tenth of deflating at level 6.
#include "imaging/codecs/png/png_libdeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/error.h"

namespace imaging::png {

namespace {

// The empty stored block after the last used bit: 3 bits of header and
// padding (a byte more when fewer than 3 bits are free), LEN, NLEN.
constexpr std::uint8_t kEmptyStoredBlock[] = {0x00, 0x00, 0x00, 0xff, 0xff};
constexpr std::size_t kEmptyStoredBlockBytes = sizeof kEmptyStoredBlock;

// Clears bit `bit` of `byte`; returns whether it was set.
bool take_bit(std::uint8_t& byte, int bit) {
    const bool set = (byte >> bit & 1) != 0;
    byte = std::uint8_t(byte & ~(1u << bit));
    return set;
}

// Makes the complete raw deflate stream `stream` (its first `size` bytes)
// joinable, as the file comment says; returns its new size.
std::size_t end_without_final_block(std::span<std::uint8_t> stream, std::size_t size) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw Error("PNG: out of memory while compressing");
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    // The inflated bytes are not kept: each call writes over the last one's.
    std::vector<std::uint8_t> scratch(64u << 10);
    // inflate counts in 32 bits, so input is handed over in pieces.
    constexpr std::size_t kPiece = 1u << 30;
    std::size_t given = 0;
    bool final_block = take_bit(stream[0], 0);
    for (;;) {
        if (z.avail_in == 0 && given < size) {
            z.next_in = stream.data() + given;
            z.avail_in = uInt(std::min(size - given, kPiece));
            given += z.avail_in;
        }
        z.next_out = scratch.data();
        z.avail_out = uInt(scratch.size());
        const int status = inflate(&z, Z_BLOCK);
        if (status == Z_MEM_ERROR) throw Error("PNG: out of memory while compressing");
        if (status != Z_OK) throw Error("PNG: compression failed");
        if ((z.data_type & 128) == 0) continue;  // not at the end of a block
        // The next block header starts after `used` bytes less the `unused`
        // high bits of the last one.
        const std::size_t used = given - z.avail_in;
        const int unused = z.data_type & 7;
        if (final_block) {
            if (unused > 0) stream[used - 1] &= std::uint8_t(0xff >> unused);
            const std::size_t skip = unused >= 3 ? 1 : 0;  // the header fits in the last byte
            const std::size_t end = used + kEmptyStoredBlockBytes - skip;
            if (end > stream.size()) throw Error("PNG: compression failed");
            std::copy(std::begin(kEmptyStoredBlock) + skip, std::end(kEmptyStoredBlock), stream.begin() + used);
            return end;
        }
        if (unused > 0)
            final_block = take_bit(stream[used - 1], 8 - unused);
        else if (used < size)
            final_block = take_bit(stream[used], 0);
        else
            throw Error("PNG: compression failed");  // no final block
    }
}

}  // namespace

LibdeflateStrips::~LibdeflateStrips() {
    for (const Compressor& c : compressors_) libdeflate_free_compressor(c.compressor);
}

std::size_t LibdeflateStrips::bound(std::size_t bytes) {
    return libdeflate_deflate_compress_bound(nullptr, bytes) + kEmptyStoredBlockBytes;
}

// An idle compressor of `level`, now in use; a new one if none.
libdeflate_compressor* LibdeflateStrips::take(int level) {
    const std::lock_guard lock(mutex_);
    for (Compressor& c : compressors_) {
        if (c.level == level && !c.in_use) {
            c.in_use = true;
            return c.compressor;
        }
    }
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> made(libdeflate_alloc_compressor(level),
                                                                                 libdeflate_free_compressor);
    if (!made) throw Error("PNG: out of memory while compressing");
    compressors_.push_back({level, made.get(), true});
    return made.release();
}

void LibdeflateStrips::give_back(libdeflate_compressor* compressor) {
    const std::lock_guard lock(mutex_);
    for (Compressor& c : compressors_)
        if (c.compressor == compressor) c.in_use = false;
}

std::size_t LibdeflateStrips::deflate(int level, std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                                      bool ends_stream) {
    struct GiveBack {
        LibdeflateStrips* strips;
        void operator()(libdeflate_compressor* c) const { strips->give_back(c); }
    };
    const std::unique_ptr<libdeflate_compressor, GiveBack> compressor(take(level), GiveBack{this});
    // libdeflate returns 0 when its output does not fit.
    const std::size_t size =
        libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
    if (size == 0) throw Error("PNG: compression failed");
    return ends_stream ? size : end_without_final_block(out, size);
}

}  // namespace imaging::png
