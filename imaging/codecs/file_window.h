#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "imaging/codecs/codec.h"

namespace imaging {

// Reads a file's bytes at the places a walk over it chooses (chunk headers,
// block lengths): from memory, or, for a file mapped lazily, by pread into a
// window of its own. Such a walk then keeps only the window resident, where
// touching its mapping would page in the whole file it steps over.
class FileWindow {
public:
    explicit FileWindow(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    explicit FileWindow(const FileContents& file) : bytes_(file.bytes), descriptor_(file.descriptor) {}

    std::size_t size() const { return bytes_.size(); }

    // The `count` bytes from `offset` on (count at most kWindowBytes); fewer
    // where the file ends first.
    std::span<const std::uint8_t> at(std::size_t offset, std::size_t count);
    // The byte at `offset`; 0 past the end.
    std::uint8_t byte(std::size_t offset) {
        const std::span<const std::uint8_t> one = at(offset, 1);
        return one.empty() ? 0 : one[0];
    }

    static constexpr std::size_t kWindowBytes = 64 << 10;

private:
    std::span<const std::uint8_t> bytes_;
    int descriptor_ = -1;
    std::unique_ptr<std::uint8_t[]> buffer_;
    const std::uint8_t* window_ = nullptr;
    std::size_t window_offset_ = 0;
    std::size_t window_size_ = 0;
};

}  // namespace imaging
