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
//   regular file, more links    written into a temporary first, then in place
//                               (every name sees the new bytes) under a lock,
//                               with the room reserved first and a backup of
//                               the old bytes beside it while they are rewritten
//   write-protected file        refused with "Permission denied", also for root
//   symbolic link               followed; a dangling one creates its target, a
//                               loop fails with the system's error
//   device, FIFO, socket,       written through, never replaced
//   standard output
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/error.h"
#include "imaging/file.h"
#include "imaging/write_calls.h"

namespace imaging {

namespace fs = std::filesystem;

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

namespace io = write_calls;

[[noreturn]] void fail(const fs::path& requested, int error) {
    throw Error("cannot write " + display_name(requested) + ": " + std::strerror(error));
}

// The same, for a step after the bytes: "cannot keep its mode: ...".
[[noreturn]] void fail(const fs::path& requested, std::string_view step, int error) {
    throw Error("cannot write " + display_name(requested) + ": " + std::string(step) + ": " + std::strerror(error));
}

// A failure that leaves the file's old bytes in its backup alone.
[[noreturn]] void fail_keeping_backup(const fs::path& requested, int error, const fs::path& backup) {
    throw Error("cannot write " + display_name(requested) + ": " + std::strerror(error) +
                "; the picture it held is in " + display_name(backup));
}

// Writes every byte, going on after interruptions; false with errno set.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = io::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// The same at an offset, leaving the file position alone.
bool write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = io::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += std::size_t(n);
    }
    return true;
}

constexpr std::size_t kPiece = std::size_t(1) << 20;

// Makes `to` hold exactly what `from` holds, synced; false with errno set.
bool copy_whole(int from, int to) {
    std::vector<std::uint8_t> piece(kPiece);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, piece.data(), piece.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!write_all_at(to, std::span(piece.data(), std::size_t(n)), at)) return false;
        at += n;
    }
    return io::ftruncate(to, at) == 0 && io::fsync(to) == 0;
}

// The folder a target lies in.
fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

// A hidden name beside the target ending in `suffix`. A name close to the
// longest a folder takes is shortened, since only the target needs its name
// in full.
std::string hidden_name(const fs::path& target, std::string_view suffix) {
    std::string stem = target.filename().native();
    stem.resize(std::min(stem.size(), std::size_t(NAME_MAX) - 1 - suffix.size()));
    std::string hidden = "." + stem;
    hidden += suffix;
    return (folder_of(target) / hidden).string();
}

// Creates a new hidden file beside the target with `mode` less the umask, as
// mkstemp does for its fixed 0600; `path` gets its name.
int create_hidden(const fs::path& target, mode_t mode, std::string& path) {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::minstd_rand random(std::random_device{}());
    for (int attempt = 0;; ++attempt) {
        path = hidden_name(target, ".XXXXXX");
        for (auto letter = path.end() - 6; letter != path.end(); ++letter)
            *letter = kLetters[random() % kLetters.size()];
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
    }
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

// A temporary file in the folder of `target`, made with `mode` less the
// umask: unnamed where the file system has O_TMPFILE (nothing is left if the
// program dies), else hidden beside the target and removed on every way out.
class TemporaryFile final : public ByteSink {
public:
    TemporaryFile(const fs::path& target, const fs::path& requested, mode_t mode) : requested_(requested) {
        // Linking an unnamed file in goes through /proc/self/fd.
        if (::access("/proc/self/fd", X_OK) == 0)
            fd_ = ::open(folder_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);  // read back by copy_to
        if (fd_ >= 0) return;
        fd_ = create_hidden(target, mode, path_);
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
        if (!write_all_at(fd_, bytes, off_t(offset))) fail(requested_, errno);
    }

    std::uint64_t size() const override { return size_; }

    // Makes `fd` hold the whole file, as written, synced.
    bool copy_to(int fd) {
        flush();
        return copy_whole(fd_, fd);
    }

    // Makes this file hold what `fd` holds, synced.
    bool copy_from(int fd) { return copy_whole(fd, fd_); }

    // Owner, group and mode of the file it replaces. Owner and group are kept
    // where the saver may set them (root, or a group the saver is in): EPERM
    // is the kernel's "not yours to give away"; any other failure ends the
    // save. The mode comes after, since a change of owner clears set-id bits.
    void take_identity(const struct stat& existing) {
        // Bytes still pending go out first: a write by anyone but root clears
        // the set-id bits again.
        flush();
        if (io::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
            if (errno != EPERM) fail(requested_, "cannot keep its owner and group", errno);
            if (io::fchown(fd_, uid_t(-1), existing.st_gid) != 0 && errno != EPERM)
                fail(requested_, "cannot keep its group", errno);
        }
        if (io::fchmod(fd_, existing.st_mode & 07777) != 0) fail(requested_, "cannot keep its mode", errno);
    }

    void sync() {
        flush();
        if (io::fsync(fd_) != 0) fail(requested_, errno);
    }

    // Puts the finished, synced file at `target`, replacing what is there.
    void put_in_place(const fs::path& target) {
        if (path_.empty() && link_unnamed(target)) return;
        if (fd_ >= 0 && close_descriptor() != 0) fail(requested_, errno);
        if (io::rename(path_.c_str(), target.c_str()) != 0) fail(requested_, errno);
        path_.clear();
    }

private:

    // An unnamed file gets its name by linkat, which never replaces: a new
    // target is linked directly (true), an existing one gets a hidden name
    // for the rename to move over it (false). The descriptor stays open
    // until a name exists, so the unnamed file lives that long.
    bool link_unnamed(const fs::path& target) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (io::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (close_descriptor() != 0) fail(requested_, errno);
            return true;
        }
        if (errno != EEXIST) fail(requested_, errno);
        for (int attempt = 0;; ++attempt) {
            std::string name = hidden_name(target, ".XXXXXX");
            const int probe = ::mkstemp(name.data());  // a free hidden name, linked over at once
            if (probe < 0) fail(requested_, errno);
            ::close(probe);
            ::unlink(name.c_str());
            if (io::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                path_ = std::move(name);  // no allocation that could fail with the name unkept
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

    static constexpr std::size_t kPending = kPiece;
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

// A descriptor, closed on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Waits until no other save rewrites the file: two writers take turns.
void lock_for_writing(int fd, const fs::path& requested) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        if (errno == ENOLCK) return;  // a file system without locks has no turns to take
        fail(requested, errno);
    }
}

// Makes the names made in the target's folder last through a crash.
bool sync_folder(const fs::path& target) {
    const Descriptor folder(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder && io::fsync(folder.get()) == 0;
}

// Where a file with several links keeps its old bytes while it is rewritten.
fs::path backup_name(const fs::path& target) { return hidden_name(target, ".orvelle-backup"); }

// Puts the bytes kept in `backup` back into the file and removes the backup:
// 0, or the error that stopped it (ENOENT when there is no backup). Only a
// regular file of the saver's or of the file's owner counts as a backup,
// never one that someone else put there.
int put_back(int file, const fs::path& backup) {
    const Descriptor kept(::open(backup.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!kept) return errno == ELOOP ? ENOENT : errno;
    struct stat status {}, owner {};
    if (::fstat(kept.get(), &status) != 0 || ::fstat(file, &owner) != 0) return errno;
    if (!S_ISREG(status.st_mode) || (status.st_uid != ::geteuid() && status.st_uid != owner.st_uid)) return ENOENT;
    if (!copy_whole(kept.get(), file)) return errno;
    ::unlink(backup.c_str());
    return 0;
}

// Room for the file's growth, allocated beyond its end before a byte of it
// changes, so that a full disk stops the save while the file is whole. Given
// back on the way out unless the save used it.
class Reservation {
public:
    Reservation(int fd, off_t old_size, off_t new_size, const fs::path& requested)
        : fd_(fd), from_(old_size), length_(std::max<off_t>(new_size - old_size, 0)) {
        if (length_ == 0 || io::fallocate(fd, FALLOC_FL_KEEP_SIZE, from_, length_) == 0) return;
        if (errno != EOPNOTSUPP) fail(requested, errno);
        length_ = 0;  // the file system cannot reserve: the backup alone guards the file
    }
    ~Reservation() {
        if (length_ > 0) (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from_, length_);
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    void used() { length_ = 0; }

private:
    int fd_;
    off_t from_;
    off_t length_;
};

// A regular file with more names than one: the bytes go into the file itself,
// so that every name sees them. The picture is written in full to a temporary
// first; then, while the file is locked against other saves (flock), its
// growth is reserved and its old bytes are kept in a backup beside it (synced
// and named) until the new ones are in and synced. A failure puts the old
// bytes back; a save killed midway leaves the backup, which the next save of
// the file puts back before it starts. A copy of the old bytes, rather than
// of the new, since only it lets a failure end with the file as it was.
void write_in_place(const fs::path& target, const fs::path& requested, const FileWriter& write) {
    TemporaryFile picture(target, requested, 0600);
    write(picture);
    picture.sync();
    const Descriptor file(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    if (!file) fail(requested, errno);
    lock_for_writing(file.get(), requested);
    const fs::path backup = backup_name(target);
    if (const int error = put_back(file.get(), backup); error != 0 && error != ENOENT)
        fail_keeping_backup(requested, error, backup);
    struct stat old {};
    if (::fstat(file.get(), &old) != 0) fail(requested, errno);
    Reservation room(file.get(), old.st_size, off_t(picture.size()), requested);
    {
        // The file's owner and mode, so that who may read the file may read
        // its backup, and no one else; never its set-id bits.
        TemporaryFile old_bytes(target, requested, 0600);
        if (!old_bytes.copy_from(file.get())) fail(requested, errno);
        struct stat identity = old;
        identity.st_mode &= ~mode_t(S_ISUID | S_ISGID);
        old_bytes.take_identity(identity);
        old_bytes.put_in_place(backup);
    }
    if (!sync_folder(target) || !picture.copy_to(file.get())) {
        const int error = errno;
        if (put_back(file.get(), backup) != 0) fail_keeping_backup(requested, error, backup);
        fail(requested, error);
    }
    room.used();
    ::unlink(backup.c_str());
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

    // A new file gets 0666 less the umask from the kernel; a replacement
    // stays private until it has the old file's mode.
    TemporaryFile temp(target, requested, exists ? 0600 : 0666);
    write(temp);
    if (exists) temp.take_identity(status);
    temp.sync();
    temp.put_in_place(target);
}

void write_file_atomically(const fs::path& requested, std::span<const std::uint8_t> bytes) {
    write_file_atomically(requested, [bytes](ByteSink& out) { out.append(bytes); });
}

}  // namespace imaging
