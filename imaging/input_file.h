#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "imaging/codecs/codec.h"

namespace imaging {

// A regular file opened for decoding: its bytes, read into memory or mapped,
// and whether they stayed the file's own while they were decoded. A file may
// be truncated, grown or rewritten by another program at any moment; its
// decoder then sees old bytes, new ones, zeros where pages vanished, or a mix,
// and never a signal. check_unchanged() turns any of that into one error
// naming the file. A file replaced under its name (a rename over it) is not a
// change: the open descriptor still reads the old file whole.
class InputFile {
public:
    enum class Access {
        Decode,   // read into memory; mapped from 16 MB on, where clearing fresh memory costs more
        Headers,  // mapped whatever the size: reading headers touches only their pages
    };
    static std::shared_ptr<const InputFile> open(const std::filesystem::path& path, Access access);

    // A stream (a pipe, a device, standard input) read from `fd` up to its end
    // or `limit` bytes, whichever comes first, into memory of its own that is
    // held once however long the stream (it is not grown by copying). A
    // stream whose first bytes show no format this program reads fails at
    // once, so an endless one (/dev/zero) is never read to its end.
    static std::shared_ptr<const InputFile> read_stream(int fd, const std::string& name,
                                                        std::size_t limit = SIZE_MAX);

    const FileBytes& bytes() const { return bytes_; }
    // How messages name it: 'path' in quotes, or the name a stream was given.
    const std::string& name() const { return name_; }

    // Throws Error naming the file ("... changed while it was read", "...
    // was truncated while it was read") when the file's size or modification
    // time differ from those it had when opened, or a page of its mapping was
    // lost.
    void check_unchanged() const;

    // Runs `step` over the bytes; when the file changed meanwhile, that is the
    // failure, whatever the step returned or threw.
    template <typename Step>
    auto read(Step&& step) const {
        try {
            auto result = step();
            check_unchanged();
            return result;
        } catch (...) {
            check_unchanged();
            throw;
        }
    }

    // The file's size and modification time, as fstat gives them. Not its
    // status change time: that moves also when the file is renamed over or
    // linked, which leaves its bytes as they were.
    struct Stamp {
        off_t size = 0;
        timespec modified{};
    };

private:
    struct Mapping;
    InputFile() = default;
    FileBytes bytes_;
    std::string name_;
    std::shared_ptr<const Mapping> mapping_;  // null for bytes read into memory (checked once read)
    Stamp opened_;
};

// The codec that a file's first bytes show; fails naming the file for none
// this program reads.
const Codec& codec_of_contents(std::span<const std::uint8_t> bytes, const std::string& name);

// For tests: called with the path after each read of up to kInputReadBytes
// into memory, and once after a file is mapped, before any byte is decoded,
// so a test can change the file at that point. Empty: none (the default).
inline constexpr std::size_t kInputReadBytes = std::size_t(1) << 20;
void set_input_seam(std::function<void(const std::filesystem::path&)> seam);

}  // namespace imaging
