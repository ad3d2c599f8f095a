/*
 * Serves short ranges of a file straight from memory or, given a descriptor, from one buffer that
 * pread refills when a request falls outside it. A span into that buffer holds its bytes only
 * until the next refill.
 */
#include "imaging/codecs/file_window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace imaging {

std::span<const std::uint8_t> FileWindow::at(std::size_t offset, std::size_t count) {
    if (offset >= bytes_.size()) return {};
    count = std::min({count, kWindowBytes, bytes_.size() - offset});
    if (descriptor_ < 0) return bytes_.subspan(offset, count);
    if (offset < window_offset_ || offset + count > window_offset_ + window_size_) {
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWindowBytes);
        // Reads a full window rather than `count` bytes, so nearby later requests need no system
        // call.
        const std::size_t wanted = std::min(kWindowBytes, bytes_.size() - offset);
        ssize_t got = 0;
        do {
            got = ::pread(descriptor_, buffer_.get(), wanted, off_t(offset));
        } while (got < 0 && errno == EINTR);
        window_ = buffer_.get();
        window_offset_ = offset;
        window_size_ = got > 0 ? std::size_t(got) : 0;  // a read that fails reads as the file's end
    }
    // Cut again because pread may have returned less than the request.
    return {window_ + (offset - window_offset_), std::min(count, window_offset_ + window_size_ - offset)};
}

}  // namespace imaging
