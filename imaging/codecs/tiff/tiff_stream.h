#pragma once

// libtiff over memory, both ways: what it reads (a file's bytes) or writes
// (into a sink), and the last message it reported for each open file.
#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "imaging/codecs/codec.h"

namespace imaging::tiff {

// libtiff reports through handlers; each open file keeps its own last message,
// so a failure names its cause and parallel decodes do not mix their messages.
struct ErrorLog {
    std::string last_error;
};

// What libtiff reads (a file in memory) or writes (into a sink).
struct MemoryStream {
    std::span<const std::uint8_t> input;
    ByteSink* output = nullptr;
    // The output again, for libtiff to read back what it wrote (it walks the
    // directories written so far to link a new one); null where it cannot.
    const MemorySink* written = nullptr;
    std::uint64_t position = 0;
    const FileContents* file = nullptr;  // of `input`, told which bytes were read

    std::uint64_t size() const { return output ? output->size() : input.size(); }
};

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// `mode` as TIFFOpen takes it: "rm" to read without mapping, "w" or "w8" (BigTIFF) to write.
TiffHandle open_stream(MemoryStream& stream, ErrorLog& log, const char* mode);

// Throws the TIFF error `what`, with libtiff's last message as its cause.
[[noreturn]] void fail(const ErrorLog& log, const std::string& what);

}  // namespace imaging::tiff
