/*
 * Wraps the system calls that write and publish files so that one chosen call can be made to fail,
 * or to kill the process, at an exact point. Each wrapper first asks fails(), which counts the
 * call and compares the count with the fault in force; on a hit it returns -1 with errno set and
 * the real call is not made. The fault comes from the environment at first use, or from inject(),
 * and shares one mutex-guarded state with the counters.
 */
#include "imaging/write_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace imaging::write_calls {

namespace {

// The order must follow the Call enumerators: a name's index is cast to Call, and the same values
// index the counters.
constexpr std::array<std::string_view, 9> kCallNames = {"write", "fsync",    "link",  "rename", "fallocate",
                                                        "truncate", "chmod", "chown", "any"};

struct ErrorName {
    std::string_view name;
    int error;
};
constexpr ErrorName kErrorNames[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},     {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
                                     {"EROFS", EROFS},   {"EPERM", EPERM}, {"kill", kKill}};

// ORVELLE_IO_FAULT as a fault; none when unset or not understood.
std::optional<Fault> fault_from_environment() {
    const char* text = std::getenv("ORVELLE_IO_FAULT");
    if (!text) return std::nullopt;
    char call[16] = {}, error[16] = {};
    unsigned long long nth = 0;
    // The widths leave room for the terminating null in the 16-byte buffers. "fsync:2:EIO" gives
    // call "fsync", nth 2 and error "EIO".
    if (std::sscanf(text, "%15[a-z]:%llu:%15[A-Za-z]", call, &nth, error) != 3) return std::nullopt;
    Fault fault{Call::Any, nth, 0};
    bool known_call = false;
    for (std::size_t i = 0; i < kCallNames.size(); ++i)
        if (kCallNames[i] == call) {
            fault.call = Call(i);
            known_call = true;
        }
    for (const ErrorName& e : kErrorNames)
        if (e.name == error) fault.error = e.error;
    // An error of 0 marks a name not found in the table, so kKill has to be nonzero.
    if (!known_call || fault.error == 0) return std::nullopt;
    return fault;
}

struct State {
    std::mutex lock;
    std::optional<Fault> fault = fault_from_environment();
    std::array<std::uint64_t, kCallNames.size()> counts{};
};

State& state() {
    static State s;
    return s;
}

// Counts the call; true when it is to fail (errno then set).
bool fails(Call call) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    // Counts start at 1, so a fault with nth 0 never strikes.
    const std::uint64_t nth = ++s.counts[std::size_t(call)];
    const std::uint64_t nth_of_any = ++s.counts[std::size_t(Call::Any)];
    if (!s.fault) return false;
    // Equality makes the fault strike once: with "write:3:ENOSPC" the third write fails and the
    // fourth goes through.
    const bool hit = s.fault->call == Call::Any ? nth_of_any == s.fault->nth
                                                : (s.fault->call == call && nth == s.fault->nth);
    if (!hit) return false;
    // SIGKILL cannot be caught, so the process ends before the real call is made.
    if (s.fault->error == kKill) ::raise(SIGKILL);
    errno = s.fault->error;
    return true;
}

}  // namespace

void inject(std::optional<Fault> fault) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    s.fault = fault;
    // Restarting the counts makes nth relative to this call.
    s.counts.fill(0);
}

std::uint64_t count(Call call) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    return s.counts[std::size_t(call)];
}

ssize_t write(int fd, const void* bytes, std::size_t size) {
    return fails(Call::Write) ? -1 : ::write(fd, bytes, size);
}

// Shares the Call::Write counter with write(), so nth runs over both.
ssize_t pwrite(int fd, const void* bytes, std::size_t size, off_t offset) {
    return fails(Call::Write) ? -1 : ::pwrite(fd, bytes, size, offset);
}

int fsync(int fd) { return fails(Call::Fsync) ? -1 : ::fsync(fd); }

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    return fails(Call::Link) ? -1 : ::linkat(from_dir, from, to_dir, to, flags);
}

int rename(const char* from, const char* to) { return fails(Call::Rename) ? -1 : ::rename(from, to); }

int fallocate(int fd, int mode, off_t offset, off_t length) {
    return fails(Call::Fallocate) ? -1 : ::fallocate(fd, mode, offset, length);
}

int ftruncate(int fd, off_t length) { return fails(Call::Truncate) ? -1 : ::ftruncate(fd, length); }

int fchmod(int fd, mode_t mode) { return fails(Call::Chmod) ? -1 : ::fchmod(fd, mode); }

int fchown(int fd, uid_t owner, gid_t group) { return fails(Call::Chown) ? -1 : ::fchown(fd, owner, group); }

}  // namespace imaging::write_calls
