#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/codecs/codec.h"
#include "imaging/file.h"
#include "imaging/input_file.h"

namespace orvelle_cli {

// One input as the user named it: a file, or standard input for "-". A regular
// file is opened by its path as the library opens files. Standard input and
// every other file that is not regular (a pipe, FIFO, /dev/stdin, a process
// substitution, a device) can be read only once: it is read to its end first
// (for a header alone, its first 128 MB at most) and kept once.
class Source {
public:
    explicit Source(std::string argument) : argument_(std::move(argument)) {}

    const std::string& argument() const { return argument_; }
    // How messages name it: 'path' in quotes, or standard input.
    std::string label() const;

    // The codec that the first bytes show, or null for none the library reads.
    const imaging::Codec* detect_codec();
    imaging::ImageFile open();
    // Frame `frame`'s header, without decoding pixels (imaging::read_file_header).
    imaging::FileHeader read_header(int frame, bool frame_changes = false);
    // The file opened for decoding (a stream: what it held, which open() and
    // read_header() still get), for reads that need its bytes themselves.
    std::shared_ptr<const imaging::InputFile> input();
    // The file's size in bytes (of a stream: what it held).
    std::uint64_t size();

private:
    // Reads a stream once, up to its end or `limit` bytes; false for a
    // regular file, a folder or a file that is not there (the library's own
    // open then says why).
    bool read_if_stream(std::size_t limit);
    void take_stream(std::shared_ptr<const imaging::InputFile> stream);

    std::string argument_;
    std::shared_ptr<const imaging::InputFile> stream_;  // handed on once opened
    std::uint64_t stream_size_ = 0;
    bool checked_ = false;
    bool stream_read_ = false;
};

}  // namespace orvelle_cli
