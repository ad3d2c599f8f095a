#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

struct libdeflate_compressor;

namespace imaging::png {

// Strips of one zlib stream deflated raw by libdeflate. The compressors are
// kept for the strips after: a new one's tables cost page faults on first
// use, which made the 5120 x 2880 Kay wallpaper's write 4 % slower on 4
// cores and 14 % on 15.
class LibdeflateStrips {
public:
    LibdeflateStrips() = default;
    ~LibdeflateStrips();
    LibdeflateStrips(const LibdeflateStrips&) = delete;
    LibdeflateStrips& operator=(const LibdeflateStrips&) = delete;

    // Room `out` needs below for `bytes` bytes of input.
    static std::size_t bound(std::size_t bytes);

    // Deflates `data` at `level` (0 to 12) into `out` and returns the bytes
    // written. Unless the strip ends the stream, the output ends as zlib's
    // sync flush ends a strip: no block final, the last an empty stored one
    // that ends on a byte boundary, so that the next strip's blocks can
    // follow. Throws Error when memory or `out`'s room runs short. Safe to
    // call from several threads at once.
    std::size_t deflate(int level, std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                        bool ends_stream);

private:
    struct Compressor {
        int level;
        libdeflate_compressor* compressor;
        bool in_use;
    };
    libdeflate_compressor* take(int level);
    void give_back(libdeflate_compressor* compressor);

    std::mutex mutex_;
    std::vector<Compressor> compressors_;
};

}  // namespace imaging::png
