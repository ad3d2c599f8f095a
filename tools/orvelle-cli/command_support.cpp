/*
 * Opens inputs at a chosen frame and sends standard output through C stdio, where a short write or
 * failed flush becomes an imaging::Error carrying errno's text.
 */
#include "tools/orvelle-cli/command_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

namespace orvelle_cli {

imaging::ImageFile open_at_frame(Source& source, int frame) {
    imaging::ImageFile file = source.open();
    // Frame 0 is the file as it opens, so it needs no seek.
    if (frame != 0) file.seek(frame);
    return file;
}

imaging::RasterImage picture_at_frame(Source& source, int frame) { return open_at_frame(source, frame).take_image(); }

namespace {

// With the reason the C library gave, as a failed file write names it.
[[noreturn]] void fail_writing() {
    const int cause = errno;
    throw imaging::Error(std::string("cannot write to standard output") +
                         (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()));
}

}  // namespace

void print(const std::string& text) {
    write_out(text.data(), text.size());
    flush_out();
}

void write_out(const void* data, std::size_t size) {
    // Cleared so that a stale errno cannot be reported as the reason.
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) != size) fail_writing();
}

void flush_out() {
    errno = 0;
    // ferror also catches an error left by an earlier write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail_writing();
}

void report_error(const std::string& message) { std::cerr << "orvelle-cli: error: " << message << '\n'; }

}  // namespace orvelle_cli
