#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/write_calls.h"

// The ways a write fails midway or at once, set up for one test each, and
// the files a failed write must leave as they were.
namespace robustness {

// Makes a folder refuse new entries: permissions for a normal user, the
// immutable attribute for root (whom permissions do not stop). available()
// is false where neither works.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool available() const { return available_; }

private:
    std::filesystem::path folder_;
    bool immutable_ = false;
    bool available_ = false;
};

// Limits the size of files this process (and its children) may write, with
// SIGXFSZ ignored so that the write fails with EFBIG instead of killing us.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*saved_handler_)(int) = nullptr;
};

// Names in the folder, sorted: a failed save must leave only what was there.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// A small tmpfs mounted on `folder` in a mount namespace of this process's
// own (its child processes share it), so that a full disk is real.
// available() is false, with why_not(), where mounting is not allowed.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& folder, const std::string& size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool available() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    // Bytes the file system has free.
    std::uint64_t free_bytes() const;

private:
    std::filesystem::path folder_;
    std::string why_not_;
};

// Runs `check` in a child process and returns what it returned: the
// findings of a case that must run apart (another user, other mounts).
std::string findings_of_child(const std::function<std::string()>& check);

// Arms a fault of the file-writing seam for one scope.
class InjectedFault {
public:
    explicit InjectedFault(imaging::write_calls::Fault fault) { imaging::write_calls::inject(fault); }
    ~InjectedFault() { imaging::write_calls::inject(std::nullopt); }
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;
};

// A file with `links` names in a folder ("picture.bmp", then "link-2.bmp"
// ...) holding `bytes`; with no links, only the name a new file gets.
class LinkedFile {
public:
    LinkedFile(const std::filesystem::path& folder, int links, const std::vector<std::uint8_t>& bytes);
    // The name saves go to.
    const std::filesystem::path& path() const { return names_.front(); }
    const std::vector<std::filesystem::path>& names() const { return names_; }
    // Where a save that rewrites the file in place keeps its old bytes.
    std::filesystem::path backup() const;
    // Whether every name exists and holds `bytes`.
    bool every_name_holds(const std::vector<std::uint8_t>& bytes) const;

private:
    std::vector<std::filesystem::path> names_;
};

}  // namespace robustness
