#pragma once

// libtiff over memory, both ways: what it reads (a file's bytes) or writes
// (into a sink), and the last message it reported for each open file.
#include <tiffio.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>

#include "imaging/codecs/codec.h"

namespace imaging::tiff {

// libtiff reports through handlers; each open file keeps its own last message,
// so a failure names its cause and parallel decodes do not mix their messages.
// An exception of the sink's (a full disk, no memory) cannot pass through
// libtiff: it is kept here, libtiff is told the write failed, and `fail`
// throws it.
struct ErrorLog {
    std::string last_error;
    std::exception_ptr sink_failure;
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
    Limits limits = imaging::limits();   // of the read, for libtiff's allocations and ours
    ErrorLog* log = nullptr;             // set by open_stream

    std::uint64_t size() const { return output ? output->size() : input.size(); }
};

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// `mode` as TIFFOpen takes it: "rm" to read without mapping, "w" or "w8" (BigTIFF) to write.
TiffHandle open_stream(MemoryStream& stream, ErrorLog& log, const char* mode);

// The limits of the stream a handle reads.
const Limits& limits_of(TIFF* tif);

// Throws the TIFF error `what`, with libtiff's last message as its cause, or
// the sink's own failure where that was the cause.
[[noreturn]] void fail(const ErrorLog& log, const std::string& what);

}  // namespace imaging::tiff
