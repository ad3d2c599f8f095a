#include "imaging/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "imaging/big_buffers.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "imaging/mapping_guard.h"

namespace imaging {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPage = 4096;
// Files from this size are mapped rather than read: reading copies every byte
// into memory the kernel must first clear.
constexpr std::size_t kMappedFileBytes = std::size_t(16) << 20;

std::function<void(const fs::path&)> input_seam;

void at_seam(const fs::path& path) {
    if (input_seam) input_seam(path);
}

[[noreturn]] void fail_reading(const fs::path& path, int error) {
    throw Error("cannot read " + display_name(path) + ": " + std::strerror(error));
}

InputFile::Stamp stamp_of(const struct stat& status) {
    return {status.st_size, status.st_mtim};
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// What is wrong when the file is now `now` and was `opened`; empty when nothing.
std::string change_between(const InputFile::Stamp& opened, const InputFile::Stamp& now) {
    if (now.size < opened.size) return "the file was truncated while it was read";
    if (now.size != opened.size || !same_time(now.modified, opened.modified))
        return "the file changed while it was read";
    return {};
}

// A descriptor closed however opening ends, unless it is let go.
struct Descriptor {
    int fd;
    explicit Descriptor(int open_fd) : fd(open_fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

struct stat status_of(int fd, const fs::path& path) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) fail_reading(path, errno);
    return status;
}

}  // namespace

// The file's pages as the page cache holds them, guarded against the file
// shrinking; its descriptor stays open beside them, for reads that should not
// page the file in (FileWindow) and to see whether it changed.
struct InputFile::Mapping {
    int fd = -1;
    void* pages = nullptr;
    std::size_t size = 0;
    std::optional<MappingGuard> guard;

    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        guard.reset();  // unguarded before it is unmapped
        if (pages) ::munmap(pages, size);
        if (fd >= 0) ::close(fd);
    }
};

std::shared_ptr<const InputFile> InputFile::open(const fs::path& path, Access access) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) throw Error("cannot open " + display_name(path) + ": " + std::strerror(errno));
    const struct stat status = status_of(file.fd, path);
    if (S_ISDIR(status.st_mode)) throw Error("cannot open " + display_name(path) + ": it is a folder");
    if (!S_ISREG(status.st_mode)) throw Error("cannot read " + display_name(path) + ": it is not a regular file");
    const std::size_t size = static_cast<std::size_t>(status.st_size);

    auto input = std::shared_ptr<InputFile>(new InputFile);
    input->name_ = display_name(path);
    input->opened_ = stamp_of(status);
    if (size > 0 && (access == Access::Headers || size >= kMappedFileBytes)) {
        auto mapping = std::make_shared<Mapping>();
        void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
        if (pages != MAP_FAILED) {
            mapping->pages = pages;
            mapping->size = size;
            mapping->guard.emplace(pages, size);
        }
        if (mapping->guard && mapping->guard->guarded()) {
            mapping->fd = file.release();
            const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(pages), size);
            input->bytes_ = std::make_shared<const FileContents>(FileContents{bytes, mapping, mapping->fd, true});
            input->mapping_ = std::move(mapping);
            at_seam(path);
            return input;
        }
        // Neither mapped nor guarded: read like a small file.
    }

    std::shared_ptr<std::uint8_t[]> buffer = big_bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(file.fd, buffer.get() + done, std::min(kInputReadBytes, size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_reading(path, errno);
        if (n == 0) break;  // shorter than it was: the check below says so
        done += static_cast<std::size_t>(n);
        at_seam(path);
    }
    input->bytes_ = std::make_shared<const FileContents>(FileContents{{buffer.get(), done}, std::move(buffer)});
    // What was read must be the file as it was opened; after this the bytes are ours.
    const std::string change = change_between(input->opened_, stamp_of(status_of(file.fd, path)));
    if (!change.empty()) throw Error("cannot read " + input->name_ + ": " + change);
    return input;
}

std::shared_ptr<const InputFile> InputFile::read_stream(int fd, const std::string& name, std::size_t limit) {
    Descriptor memory(::memfd_create("orvelle-stream", MFD_CLOEXEC));
    if (memory.fd < 0) throw Error("cannot read " + name + ": " + std::strerror(errno));
    const auto fail = [&name](int error) -> void { throw Error("cannot read " + name + ": " + std::strerror(error)); };
    const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kInputReadBytes);
    // The first page, which shows the format (a pipe's first reads may be short).
    std::uint8_t head[kPage];
    std::size_t head_size = 0;
    std::size_t total = 0;
    while (total < limit) {
        const ssize_t n = ::read(fd, chunk.get(), std::min(kInputReadBytes, limit - total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        if (n == 0) break;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(memory.fd, chunk.get() + written, std::size_t(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) fail(errno == ENOSPC ? ENOMEM : errno);
            written += w;
        }
        total += std::size_t(n);
        if (head_size == kPage) continue;
        const std::size_t taken = std::min(kPage - head_size, std::size_t(n));
        std::memcpy(head + head_size, chunk.get(), taken);
        head_size += taken;
        if (head_size == kPage) (void)codec_of_contents({head, head_size}, name);
    }
    if (head_size < kPage) (void)codec_of_contents({head, head_size}, name);
    auto input = std::shared_ptr<InputFile>(new InputFile);
    input->name_ = name;
    auto mapping = std::make_shared<Mapping>();
    void* pages = ::mmap(nullptr, total, PROT_READ, MAP_PRIVATE, memory.fd, 0);
    if (pages == MAP_FAILED) fail(errno);
    mapping->pages = pages;
    mapping->size = total;
    mapping->fd = memory.release();
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(pages), total);
    input->bytes_ = std::make_shared<const FileContents>(FileContents{bytes, mapping, mapping->fd, true});
    return input;
}

const Codec& codec_of_contents(std::span<const std::uint8_t> bytes, const std::string& name) {
    const Codec* codec = codec_by_content(bytes);
    if (!codec || !codec->open) throw Error("cannot identify image file " + name + ": not a format this program reads");
    return *codec;
}

void InputFile::check_unchanged() const {
    if (!mapping_) return;
    struct stat status {};
    if (::fstat(mapping_->fd, &status) != 0) throw Error("cannot read " + name_ + ": " + std::strerror(errno));
    const std::string change = change_between(opened_, stamp_of(status));
    if (!change.empty()) throw Error("cannot read " + name_ + ": " + change);
    // Pages lost with the file the same: the kernel could not read them.
    if (mapping_->guard->cut()) throw Error("cannot read " + name_ + ": " + std::strerror(EIO));
}

void set_input_seam(std::function<void(const fs::path&)> seam) { input_seam = std::move(seam); }

void FileContents::done_with(std::size_t offset, std::size_t size) const {
    if (!mapped_file) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data()) + offset;
    const std::uintptr_t first = (begin + kPage - 1) & ~std::uintptr_t(kPage - 1);
    const std::uintptr_t last = (begin + size) & ~std::uintptr_t(kPage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace imaging
