/*
 * Makes writes fail on purpose for as long as a guard object lives, then puts things back.
 * ReadOnlyFolder chooses its means by effective user and judges the outcome by trying to create a
 * file; FileSizeLimit changes the soft RLIMIT_FSIZE and the SIGXFSZ handling together.
 * folder_entries gives a sorted listing that can be compared before and after a failed write.
 */
#include "robustness/write_failures.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace robustness {

namespace fs = std::filesystem;

namespace {

bool set_immutable(const fs::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // FS_IOC_SETFLAGS replaces the whole set, so the other flags read above are carried over.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

bool can_create_in(const fs::path& folder) {
    const fs::path probe = folder / ".probe";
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
    available_ = !can_create_in(folder);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (immutable_) set_immutable(folder_, false);
    std::error_code ec;
    // The error_code overload keeps this destructor from throwing.
    fs::permissions(folder_, fs::perms::owner_all, ec);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // The hard limit stays as it was, so an unprivileged process can still raise the soft one
    // back.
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

}  // namespace robustness
