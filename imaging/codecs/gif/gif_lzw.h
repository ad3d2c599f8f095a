// GIF's LZW: the compressed indices of one image, sub-block by sub-block,
// decoded into one run of pixels.
#pragma once

#include <cstdint>
#include <span>

namespace imaging {

// Hands the decoder the image's data sub-blocks in file order.
class LzwBlocks {
public:
    virtual ~LzwBlocks() = default;
    // The next sub-block; empty at the block terminator.
    virtual std::span<const std::uint8_t> next() = 0;
};

enum class LzwOutcome {
    Complete,     // every pixel decoded; the blocks after the last code used are not read
    EndCode,      // the end code came before the last pixel
    OutOfData,    // the sub-blocks ended before the last pixel
    InvalidCode,  // a code past the table's next entry, or a first code that is no index
};

// Codes grow to 12 bits, so a first code width of 12 is the most there can be.
inline constexpr int kLargestLzwCodeSize = 11;

// Decodes codes of `min_code_size` (0 to 11) bits and up into `out` until it
// is full. Codes grow to 12 bits; a full table takes no new entries until a
// clear code. Minimum sizes above 8 are legal, but an index past 255 is no
// palette index: it is an invalid code.
LzwOutcome decode_gif_lzw(int min_code_size, LzwBlocks& blocks, std::span<std::uint8_t> out);

}  // namespace imaging
