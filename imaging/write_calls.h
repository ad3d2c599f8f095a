#pragma once

// The system calls that writing a file makes, behind one seam so that a test
// can make the k-th of them fail with an error of its choice, or kill the
// process just before it, and so prove that every step of a save can fail
// without losing the file.
//
// A test arms a fault with inject(); a process started by a test arms one
// with the variable ORVELLE_IO_FAULT=CALL:K:ERROR, read once at the first
// call: CALL is write, fsync, link, rename, fallocate, truncate, chmod, chown
// or any; ERROR is ENOSPC, EIO, EDQUOT, EFBIG, EROFS, EPERM or kill.
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace imaging::write_calls {

enum class Call { Write, Fsync, Link, Rename, Fallocate, Truncate, Chmod, Chown, Any };

struct Fault {
    Call call = Call::Any;
    std::uint64_t nth = 0;  // the first call of that kind is 1
    int error = 0;          // errno the call fails with; kKill: SIGKILL instead
};

// The error of a fault that kills the process before the call.
constexpr int kKill = -1;

// Arms `fault` (or none), and counts calls from zero again.
void inject(std::optional<Fault> fault);

// Calls of the kind made since the last inject (Any: of every kind).
std::uint64_t count(Call call);

// The calls, as the C library's, with EINTR left to the caller.
ssize_t write(int fd, const void* bytes, std::size_t size);
ssize_t pwrite(int fd, const void* bytes, std::size_t size, off_t offset);
int fsync(int fd);
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int rename(const char* from, const char* to);
int fallocate(int fd, int mode, off_t offset, off_t length);
int ftruncate(int fd, off_t length);
int fchmod(int fd, mode_t mode);
int fchown(int fd, uid_t owner, gid_t group);

}  // namespace imaging::write_calls
