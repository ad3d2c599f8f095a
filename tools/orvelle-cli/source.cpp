/*
 * Gives every input one interface, whether it can be reopened by path or read only once. Each
 * reading method first calls read_if_stream(): on false it goes to the path, on true it uses the
 * bytes held in stream_. open() and read_header() hand those bytes on and leave stream_ null, so
 * for a stream detect_codec() and input() must come before them; size() works at any point after a
 * successful read.
 */
#include "tools/orvelle-cli/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>

#include "imaging/error.h"
#include "imaging/input_file.h"
#include "tools/orvelle-cli/command_line.h"

namespace orvelle_cli {

namespace {

constexpr std::size_t kHeadBytes = 4096;  // more than any format's signature needs

[[noreturn]] void fail_reading(const std::string& label, int error) {
    throw imaging::Error("cannot read " + label + ": " + std::strerror(error));
}

// What `info` reads of a stream at most: every format's header lies well
// within it, and a longer stream is not read on.
constexpr std::size_t kStreamHeaderBytes = std::size_t(128) << 20;

}  // namespace

std::string Source::label() const {
    return argument_ == kStandardStream ? "standard input" : imaging::display_name(argument_);
}

bool Source::read_if_stream(std::size_t limit) {
    // The first call settles both the kind of input and the limit; later calls only repeat its
    // answer. If read_header() comes first, a longer stream stays cut at 134217728 bytes (128 <<
    // 20), and size() then reports that count.
    if (std::exchange(checked_, true)) return stream_read_;
    if (argument_ == kStandardStream) {
        take_stream(imaging::InputFile::read_stream(STDIN_FILENO, label(), limit));
        return true;
    }
    struct stat status {};
    if (::stat(argument_.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return false;
    const int fd = ::open(argument_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw imaging::Error("cannot open " + label() + ": " + std::strerror(errno));
    try {
        take_stream(imaging::InputFile::read_stream(fd, label(), limit));
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return true;
}

void Source::take_stream(std::shared_ptr<const imaging::InputFile> stream) {
    // Kept apart from the bytes, so size() can still answer once stream_ has been handed on.
    stream_size_ = stream->bytes()->size();
    stream_ = std::move(stream);
    stream_read_ = true;
}

const imaging::Codec* Source::detect_codec() {
    if (read_if_stream(SIZE_MAX)) return imaging::codec_by_content(stream_->bytes()->bytes);
    // A missing file or a folder: the library's own message says so.
    std::error_code unknown;
    if (!std::filesystem::is_regular_file(argument_, unknown)) (void)imaging::ImageFile::open(argument_);
    const int fd = ::open(argument_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw imaging::Error("cannot open " + label() + ": " + std::strerror(errno));
    std::uint8_t head[kHeadBytes];
    ssize_t n = 0;
    do n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (n < 0) fail_reading(label(), error);
    // Only the n bytes read are passed: a 10-byte file gives 10, not the uninitialised rest of
    // head.
    return imaging::codec_by_content({head, std::size_t(n)});
}

imaging::ImageFile Source::open() {
    if (!read_if_stream(SIZE_MAX)) return imaging::ImageFile::open(argument_);
    // Read once: the bytes go to the decoder and are not kept twice.
    return imaging::ImageFile::open(std::exchange(stream_, nullptr));
}

imaging::FileHeader Source::read_header(int frame, bool frame_changes) {
    if (!read_if_stream(kStreamHeaderBytes))
        return imaging::read_file_header(argument_, frame, imaging::limits(), frame_changes);
    // The temporary pointer holds its share of the bytes until this full expression ends, so the
    // reference stays valid during the call.
    return imaging::read_input_header(*std::exchange(stream_, nullptr), frame, imaging::limits(), frame_changes);
}

std::shared_ptr<const imaging::InputFile> Source::input() {
    if (read_if_stream(SIZE_MAX)) return stream_;
    return imaging::InputFile::open(argument_, imaging::InputFile::Access::Decode);
}

std::uint64_t Source::size() {
    if (read_if_stream(SIZE_MAX)) return stream_size_;
    return std::filesystem::file_size(argument_);
}

}  // namespace orvelle_cli
