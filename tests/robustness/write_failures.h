#pragma once

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

// The three ways a write fails midway or at once, set up for one test each.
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

}  // namespace robustness
