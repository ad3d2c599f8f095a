/*
 * Lets libtiff read and write through callbacks on a MemoryStream instead of a file. open_stream
 * registers them with the stream's address as libtiff's handle, so each callback gets back to the
 * same stream and its shared position. Errors gather in the ErrorLog while libtiff runs, and
 * callers turn them into exceptions with fail once libtiff has returned.
 */
#include "imaging/codecs/tiff/tiff_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "imaging/error.h"

namespace imaging::tiff {

namespace {

int record_error(TIFF*, void* user_data, const char*, const char* format, va_list args) {
    char text[512];
    // Messages longer than 511 characters are cut to fit.
    std::vsnprintf(text, sizeof text, format, args);
    try {
        static_cast<ErrorLog*>(user_data)->last_error = text;
    } catch (const std::bad_alloc&) {
        // The failure itself is still reported; only its cause goes unsaid.
    }
    // Nonzero tells libtiff the message is handled, so its global handler stays silent.
    return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

MemoryStream& stream_of(thandle_t handle) { return *static_cast<MemoryStream*>(handle); }

// Writing reads back only from memory.
tmsize_t stream_read(thandle_t handle, void* buffer, tmsize_t count) {
    MemoryStream& s = stream_of(handle);
    // The position may lie past the end after a seek; stopping here keeps the subtraction below
    // from wrapping.
    if ((s.output && !s.written) || count <= 0 || s.position >= s.size()) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(count), s.size() - s.position);
    const std::span<const std::uint8_t> from = s.written ? s.written->bytes() : s.input;
    std::memcpy(buffer, from.data() + s.position, n);
    if (s.file) s.file->done_with(s.position, n);
    s.position += n;
    return tmsize_t(n);
}

tmsize_t write_to_sink(MemoryStream& s, void* buffer, tmsize_t count) {
    ByteSink& out = *s.output;
    std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buffer), std::size_t(count));
    // A seek past the end leaves a gap of zeros; bytes past the end are appended.
    static constexpr std::uint8_t kZeros[4096] = {};
    while (s.position > out.size())
        out.append(std::span(kZeros, std::size_t(std::min<std::uint64_t>(sizeof kZeros, s.position - out.size()))));
    // The loop has brought the size up to at least the position. With 100 bytes written, position
    // 90 and count 30, 10 bytes are overwritten, 20 appended, and the position becomes 120.
    const std::size_t overwritten = std::size_t(std::min<std::uint64_t>(bytes.size(), out.size() - s.position));
    if (overwritten > 0) out.overwrite(s.position, bytes.first(overwritten));
    out.append(bytes.subspan(overwritten));
    s.position += std::uint64_t(count);
    return count;
}

tmsize_t stream_write(thandle_t handle, void* buffer, tmsize_t count) {
    MemoryStream& s = stream_of(handle);
    if (!s.output || count < 0) return -1;
    try {
        return write_to_sink(s, buffer, count);
    } catch (...) {
        // The first exception is kept, so later failed writes do not hide the cause.
        if (s.log && !s.log->sink_failure) s.log->sink_failure = std::current_exception();
        return -1;
    }
}

toff_t stream_seek(thandle_t handle, toff_t offset, int whence) {
    MemoryStream& s = stream_of(handle);
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? std::int64_t(s.position)
                                                                         : std::int64_t(s.size());
    // The offset arrives unsigned; the cast restores a backward seek's negative value.
    const std::int64_t target = base + std::int64_t(offset);
    if (target < 0) return toff_t(-1);
    s.position = std::uint64_t(target);
    return s.position;
}

int stream_close(thandle_t) { return 0; }
toff_t stream_size(thandle_t handle) { return stream_of(handle).size(); }
// Zero means not mapped, so libtiff goes through stream_read.
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

}  // namespace

// Stream and log are kept by address, so both must outlive the handle, whose closing can still
// write. The handle is null when libtiff cannot open the stream.
TiffHandle open_stream(MemoryStream& stream, ErrorLog& log, const char* mode) {
    stream.log = &log;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, record_error, &log);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
    // Bounds any single allocation libtiff makes for a tag or a strip.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(std::min<std::uint64_t>(stream.limits.max_bytes, INT64_MAX)));
    TIFF* tif = TIFFClientOpenExt("TIFF", mode, &stream, stream_read, stream_write, stream_seek, stream_close,
                                  stream_size, no_map, no_unmap, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tif);
}

// Valid only for handles from open_stream, whose client data is a MemoryStream.
const Limits& limits_of(TIFF* tif) { return stream_of(TIFFClientdata(tif)).limits; }

[[noreturn]] void fail(const ErrorLog& log, const std::string& what) {
    if (log.sink_failure) std::rethrow_exception(log.sink_failure);
    throw Error("TIFF: " + what + (log.last_error.empty() ? "" : " (" + log.last_error + ")"));
}

}  // namespace imaging::tiff
