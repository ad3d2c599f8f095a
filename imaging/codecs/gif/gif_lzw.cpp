// Each table entry is a span of the output already written: a new entry is
// the previous code's span and the byte after it, so every code is one copy
// within the output instead of a walk down a chain of prefixes.
#include "imaging/codecs/gif/gif_lzw.h"

#include <array>
#include <cstring>

namespace imaging {

namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;

// Codes, least significant bit first, across the sub-blocks.
class CodeReader {
public:
    explicit CodeReader(LzwBlocks& blocks) : blocks_(blocks) {}

    // False when the sub-blocks end before `bits` more bits.
    bool read(int bits, int& code) {
        while (count_ < bits) {
            if (at_ == block_.size()) {
                block_ = blocks_.next();
                at_ = 0;
                if (block_.empty()) return false;
            }
            buffer_ |= std::uint32_t(block_[at_++]) << count_;
            count_ += 8;
        }
        code = int(buffer_ & ((1u << bits) - 1));
        buffer_ >>= bits;
        count_ -= bits;
        return true;
    }

private:
    LzwBlocks& blocks_;
    std::span<const std::uint8_t> block_;
    std::size_t at_ = 0;
    std::uint32_t buffer_ = 0;
    int count_ = 0;
};

}  // namespace

LzwOutcome decode_gif_lzw(int min_code_size, LzwBlocks& blocks, std::span<std::uint8_t> out) {
    if (min_code_size < 0 || min_code_size > kLargestLzwCodeSize) return LzwOutcome::InvalidCode;
    const int clear = 1 << min_code_size;
    const int end = clear + 1;
    // Where in `out` each entry's string lies; entries below `clear` are
    // single indices and never looked up.
    std::array<std::size_t, kTableSize> start{};
    std::array<std::uint16_t, kTableSize> length{};

    CodeReader reader(blocks);
    std::uint8_t* const pixels = out.data();
    const std::size_t total = out.size();
    std::size_t written = 0;
    int bits = min_code_size + 1;
    int next_free = clear + 2;
    bool have_previous = false;
    std::size_t previous_start = 0;
    std::size_t previous_length = 0;

    while (written < total) {
        int code = 0;
        if (!reader.read(bits, code)) return LzwOutcome::OutOfData;
        if (code == clear) {
            bits = min_code_size + 1;
            next_free = clear + 2;
            have_previous = false;
            continue;
        }
        if (code == end) return LzwOutcome::EndCode;

        const std::size_t room = total - written;
        std::uint8_t* const to = pixels + written;
        std::size_t produced = 0;
        if (code < clear) {
            if (code > 0xFF) return LzwOutcome::InvalidCode;
            *to = std::uint8_t(code);
            produced = 1;
        } else if (code < next_free) {
            // The entry lies wholly before `to`: the copy never overlaps.
            produced = length[std::size_t(code)];
            std::memcpy(to, pixels + start[std::size_t(code)], produced < room ? produced : room);
        } else if (code == next_free && have_previous) {
            // The entry this code defines: the previous string and its own first index.
            produced = previous_length + 1;
            std::memcpy(to, pixels + previous_start, produced - 1 < room ? produced - 1 : room);
            if (produced <= room) to[produced - 1] = pixels[previous_start];
        } else {
            return LzwOutcome::InvalidCode;
        }

        if (have_previous && next_free < kTableSize) {
            start[std::size_t(next_free)] = previous_start;
            length[std::size_t(next_free)] = std::uint16_t(previous_length + 1);
            ++next_free;
        }
        // Widths grow as soon as the next entry no longer fits, even on the
        // first code after a clear (which matters for 0- and 1-bit sizes).
        if (next_free >= (1 << bits) && bits < kMaxCodeBits) ++bits;
        have_previous = true;
        previous_start = written;
        previous_length = produced;
        written += produced < room ? produced : room;
    }
    return LzwOutcome::Complete;
}

}  // namespace imaging
