#include "tools/orvelle-cli/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "imaging/error.h"
#include "tools/orvelle-cli/command_line.h"

namespace orvelle_cli {

namespace {

constexpr std::size_t kHeadBytes = 4096;  // more than any format's signature needs

[[noreturn]] void fail_reading(const std::string& label, int error) {
    throw imaging::Error("cannot read " + label + ": " + std::strerror(error));
}

// Every byte up to the end; `fd` is left open.
std::vector<std::uint8_t> read_to_end(int fd, const std::string& label) {
    std::vector<std::uint8_t> bytes;
    std::size_t done = 0;
    for (;;) {
        if (bytes.size() - done < 65536) bytes.resize(std::max<std::size_t>(bytes.size() * 2, 1 << 20));
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_reading(label, errno);
        if (n == 0) break;
        done += std::size_t(n);
    }
    bytes.resize(done);
    bytes.shrink_to_fit();
    return bytes;
}

}  // namespace

std::string Source::label() const {
    return argument_ == kStandardStream ? "standard input" : imaging::display_name(argument_);
}

bool Source::read_if_stream() {
    if (std::exchange(checked_, true)) return stream_bytes_.has_value();
    if (argument_ == kStandardStream) {
        stream_bytes_ = read_to_end(STDIN_FILENO, label());
        stream_size_ = stream_bytes_->size();
        return true;
    }
    struct stat status {};
    if (::stat(argument_.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return false;
    const int fd = ::open(argument_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw imaging::Error("cannot open " + label() + ": " + std::strerror(errno));
    try {
        stream_bytes_ = read_to_end(fd, label());
        stream_size_ = stream_bytes_->size();
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return true;
}

const imaging::Codec* Source::detect_codec() {
    if (read_if_stream()) return imaging::codec_by_content(*stream_bytes_);
    // A missing file or a folder: the library's own message says so.
    std::error_code unknown;
    if (!std::filesystem::is_regular_file(argument_, unknown)) (void)imaging::ImageFile::open(argument_);
    const int fd = ::open(argument_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw imaging::Error("cannot open " + label() + ": " + std::strerror(errno));
    std::uint8_t head[kHeadBytes];
    ssize_t n = 0;
    do n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (n < 0) fail_reading(label(), error);
    return imaging::codec_by_content({head, std::size_t(n)});
}

imaging::ImageFile Source::open() {
    if (!read_if_stream()) return imaging::ImageFile::open(argument_);
    // Read once: the bytes go to the decoder and are not kept twice.
    std::vector<std::uint8_t> bytes = std::move(*stream_bytes_);
    stream_bytes_ = std::vector<std::uint8_t>();
    return imaging::ImageFile::open_bytes(std::move(bytes), label());
}

imaging::FileHeader Source::read_header(int frame, bool frame_changes) {
    if (!read_if_stream()) return imaging::read_file_header(argument_, frame, frame_changes);
    std::vector<std::uint8_t> bytes = std::move(*stream_bytes_);
    stream_bytes_ = std::vector<std::uint8_t>();
    return imaging::read_header_bytes(std::move(bytes), frame, label(), frame_changes);
}

std::uint64_t Source::size() {
    if (read_if_stream()) return stream_size_;
    return std::filesystem::file_size(argument_);
}

}  // namespace orvelle_cli
