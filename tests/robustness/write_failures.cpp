/*
 * Sets up real conditions under which a write fails, and inspects what is left in a folder
 * afterwards. The read-only folder, the file size limit and the small tmpfs each take effect in
 * their constructor and are lifted in their destructor, so a test keeps the object alive for as
 * long as the condition must hold. Conditions that may be refused by the system record whether
 * they took hold, for the test to ask before relying on them.
 */
#include "robustness/write_failures.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/test_support.h"

namespace robustness {

namespace fs = std::filesystem;

namespace {

bool set_immutable(const fs::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Only the immutable bit changes; the folder's other attributes are written back as they
        // were read.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

bool can_create_in(const fs::path& folder) {
    const fs::path probe = folder / ".probe";
    // O_EXCL makes an entry already named .probe count as a refusal, so the unlink below removes
    // only what this call created.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
    if (::geteuid() == 0) {
        immutable_ = set_immutable(folder, true);
    } else {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    // Decided by trying to create a file, not by the calls above, which may succeed or fail
    // without telling whether new entries are refused.
    available_ = !can_create_in(folder);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (immutable_) set_immutable(folder_, false);
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_all, ec);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit drops: an unprivileged process may raise it again up to the hard limit,
    // which the destructor depends on.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string findings_of_child(const std::function<std::string()>& check) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "cannot make a pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        const std::string findings = check();
        (void)!::write(pipe_ends[1], findings.data(), findings.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string findings;
    char buffer[512];
    // Reads until end of file, which comes only once no write end is open; hence the parent closed
    // its own copy first.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) findings.append(buffer, std::size_t(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal counts as a finding, or its empty output would pass for success.
    if (!WIFEXITED(status)) return "the child did not finish";
    return findings;
}

SmallFileSystem::SmallFileSystem(const fs::path& folder, const std::string& size) : folder_(folder) {
    if (::unshare(CLONE_NEWNS) != 0) {
        why_not_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_not_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
    } else if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) != 0) {
        why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
}

SmallFileSystem::~SmallFileSystem() {
    // MNT_DETACH lets the unmount go through even while files on it are still open.
    if (available()) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::uint64_t SmallFileSystem::free_bytes() const {
    struct statvfs status {};
    ::statvfs(folder_.c_str(), &status);
    return std::uint64_t(status.f_bfree) * status.f_frsize;
}

LinkedFile::LinkedFile(const fs::path& folder, int links, const std::vector<std::uint8_t>& bytes) {
    names_.push_back(folder / "picture.bmp");
    if (links == 0) return;
    test_support::write_file(path(), bytes);
    // With links = 3 this adds link-2.bmp and link-3.bmp, giving the file three names in all.
    for (int n = 2; n <= links; ++n) {
        names_.push_back(folder / ("link-" + std::to_string(n) + ".bmp"));
        fs::create_hard_link(path(), names_.back());
    }
}

fs::path LinkedFile::backup() const { return path().parent_path() / ".picture.bmp.orvelle-backup"; }

bool LinkedFile::every_name_holds(const std::vector<std::uint8_t>& bytes) const {
    return std::all_of(names_.begin(), names_.end(), [&](const fs::path& name) {
        return fs::exists(name) && test_support::read_file(name) == bytes;
    });
}

}  // namespace robustness
