// Writing a file so that it keeps what it is: a failed or interrupted write
// never damages the file that was there, and the written file keeps the old
// one's mode, owner, group, links and kind.
//
//   target                      how it is written
//   new name                    an unnamed temporary (O_TMPFILE) linked in under
//                               the name, or a hidden named one renamed to it
//   regular file, one link      the same temporary, given the old file's mode,
//                               owner and group (where the saver may set them),
//                               then renamed over it
//   regular file, more links    written into a temporary first (which proves
//                               the room for it), then in place: every name
//                               sees the new bytes
//   write-protected file        refused with "Permission denied", also for root
//   symbolic link               followed; a dangling one creates its target, a
//                               loop fails with the system's error
//   device, FIFO, socket,       written through, never replaced
//   standard output
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/error.h"
#include "imaging/file.h"

namespace imaging {

namespace fs = std::filesystem;

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

[[noreturn]] void fail(const fs::path& requested, int error) {
    throw Error("cannot write " + display_name(requested) + ": " + std::strerror(error));
}

// Writes every byte, going on after interruptions; false with errno set.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// The path a write lands on once symbolic links in its last part are
// followed: the file they end at, or the name a dangling one would create.
fs::path follow_links(const fs::path& requested) {
    fs::path path = requested;
    for (int followed = 0;; ++followed) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        if (followed == kMaxLinks) fail(requested, ELOOP);
        std::string target(std::size_t(PATH_MAX), '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) fail(requested, errno);
        target.resize(std::size_t(length));
        path = fs::path(target).is_absolute() ? fs::path(target) : path.parent_path() / target;
    }
}

// Zero when the saver may change the file, else the error that says why.
// The kernel lets root write a read-only file; a save refuses that too, as
// users of cp expect of a write-protected file.
int write_permission(const fs::path& path, const struct stat& status) {
    if (::geteuid() == 0) return (status.st_mode & 0222) != 0 ? 0 : EACCES;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// A temporary file in the folder of `target`: unnamed where the file system
// has O_TMPFILE (nothing is left if the program dies), else hidden beside
// the target and removed on every way out.
class TemporaryFile final : public ByteSink {
public:
    explicit TemporaryFile(const fs::path& target, const fs::path& requested) : requested_(requested) {
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        // Linking an unnamed file in goes through /proc/self/fd.
        if (::access("/proc/self/fd", X_OK) == 0)
            fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);  // read back by copy_to
        if (fd_ >= 0) return;
        path_ = hidden_name(target);
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) {
            const int error = errno;
            path_.clear();
            // "No such file" beside a file that is there: its folder takes no new files (/proc, /sys).
            std::error_code unknown;
            if (error == ENOENT && fs::exists(target, unknown))
                throw Error("cannot write " + display_name(requested_) +
                            ": its folder takes no new files, so it cannot be replaced safely");
            fail(requested_, error);
        }
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Appends go out in pieces of at least kPending bytes.
    void append(std::span<const std::uint8_t> bytes) override {
        size_ += bytes.size();
        if (pending_.size() + bytes.size() < kPending) {
            pending_.insert(pending_.end(), bytes.begin(), bytes.end());
            return;
        }
        flush();
        if (!write_all(fd_, bytes)) fail(requested_, errno);
    }

    void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        flush();
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(requested_, errno);
            done += std::size_t(n);
        }
    }

    std::uint64_t size() const override { return size_; }

    // Copies the whole file, as written, to `fd` from its start.
    bool copy_to(int fd) {
        flush();
        std::vector<std::uint8_t> piece(kPending);
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, piece.data(), piece.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            if (!write_all(fd, std::span(piece.data(), std::size_t(n)))) return false;
            at += n;
        }
    }

    // Mode, owner and group of the file it replaces, or a new file's usual
    // 0666 less the umask. Owner and group are kept where the saver may set
    // them (root, or a group the saver is in); the mode comes after, since a
    // change of owner clears set-id bits.
    void take_identity(const struct stat* existing) {
        if (!existing) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd_, 0666 & ~mask);
            return;
        }
        // Bytes still pending go out first: a write by anyone but root clears
        // the set-id bits again.
        flush();
        if (::fchown(fd_, existing->st_uid, existing->st_gid) != 0) (void)::fchown(fd_, uid_t(-1), existing->st_gid);
        ::fchmod(fd_, existing->st_mode & 07777);
    }

    void sync() {
        flush();
        if (::fsync(fd_) != 0) fail(requested_, errno);
    }

    // Puts the finished, synced file at `target`, replacing what is there.
    void put_in_place(const fs::path& target) {
        if (path_.empty() && link_unnamed(target)) return;
        if (fd_ >= 0 && close_descriptor() != 0) fail(requested_, errno);
        if (::rename(path_.c_str(), target.c_str()) != 0) fail(requested_, errno);
        path_.clear();
    }

private:
    // Hidden beside the target. A name close to the longest a folder takes is
    // shortened, since only the final rename needs the name in full.
    static std::string hidden_name(const fs::path& target) {
        constexpr std::string_view suffix = ".XXXXXX";
        std::string stem = target.filename().native();
        stem.resize(std::min(stem.size(), std::size_t(NAME_MAX) - 1 - suffix.size()));
        std::string hidden = "." + stem;
        hidden += suffix;
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        return (folder / hidden).string();
    }

    // An unnamed file gets its name by linkat, which never replaces: a new
    // target is linked directly (true), an existing one gets a hidden name
    // for the rename to move over it (false). The descriptor stays open
    // until a name exists, so the unnamed file lives that long.
    bool link_unnamed(const fs::path& target) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (close_descriptor() != 0) fail(requested_, errno);
            return true;
        }
        if (errno != EEXIST) fail(requested_, errno);
        for (int attempt = 0;; ++attempt) {
            std::string name = hidden_name(target);
            const int probe = ::mkstemp(name.data());  // a free hidden name, linked over at once
            if (probe < 0) fail(requested_, errno);
            ::close(probe);
            ::unlink(name.c_str());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                path_ = name;
                return false;
            }
            if (errno != EEXIST || attempt == 8) fail(requested_, errno);
        }
    }

    int close_descriptor() { return ::close(std::exchange(fd_, -1)); }

    void flush() {
        if (!write_all(fd_, pending_)) fail(requested_, errno);
        pending_.clear();
    }

    static constexpr std::size_t kPending = std::size_t(1) << 20;
    fs::path requested_;
    int fd_ = -1;
    std::string path_;  // the hidden name while one exists
    std::vector<std::uint8_t> pending_;
    std::uint64_t size_ = 0;
};

// A device, FIFO, socket or standard output: written through the path as
// given (which may be a link the kernel alone can follow, as /dev/stdout).
// Such a target cannot go back, so the file is made in memory first.
void write_through(const fs::path& requested, const FileWriter& write) {
    MemorySink whole;
    write(whole);
    const std::vector<std::uint8_t> bytes = whole.take();
    const int fd = ::open(requested.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail(requested, errno);
    const bool written = write_all(fd, bytes);
    const int error = errno;
    ::close(fd);
    if (!written) fail(requested, error);
}

// A regular file with more names than one: the bytes go into the file itself.
// The temporary written first shows that the folder's file system has room
// for them, and is copied into the file.
void write_in_place(const fs::path& target, const fs::path& requested, const FileWriter& write) {
    TemporaryFile room(target, requested);
    write(room);
    room.sync();
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail(requested, errno);
    const bool done = room.copy_to(fd) && ::ftruncate(fd, off_t(room.size())) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!done) fail(requested, error);
}

}  // namespace

std::string display_name(const fs::path& path) { return "'" + path.native() + "'"; }

void write_file_atomically(const fs::path& requested, const FileWriter& write) {
    struct stat status {};
    if (::stat(requested.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) fail(requested, EISDIR);
        if (!S_ISREG(status.st_mode)) return write_through(requested, write);
    } else if (errno != ENOENT) {
        fail(requested, errno);  // a loop of links, a folder that cannot be searched ...
    }
    const fs::path target = follow_links(requested);
    const bool exists = ::stat(target.c_str(), &status) == 0;
    if (exists)
        if (const int refused = write_permission(target, status)) fail(requested, refused);
    if (exists && status.st_nlink > 1) return write_in_place(target, requested, write);

    TemporaryFile temp(target, requested);
    write(temp);
    temp.take_identity(exists ? &status : nullptr);
    temp.sync();
    temp.put_in_place(target);
}

void write_file_atomically(const fs::path& requested, std::span<const std::uint8_t> bytes) {
    write_file_atomically(requested, [bytes](ByteSink& out) { out.append(bytes); });
}

}  // namespace imaging
