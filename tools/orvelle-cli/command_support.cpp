#include "tools/orvelle-cli/command_support.h"

#include <cstdio>
#include <iostream>
#include <utility>

namespace orvelle_cli {

imaging::RasterImage picture_at_frame(Source& source, int frame) {
    imaging::ImageFile file = source.open();
    if (frame != 0) file.seek(frame);
    return std::move(file).take_image();
}

namespace {

[[noreturn]] void fail_writing() { throw imaging::Error("cannot write to standard output"); }

}  // namespace

void print(const std::string& text) {
    write_out(text.data(), text.size());
    flush_out();
}

void write_out(const void* data, std::size_t size) {
    if (std::fwrite(data, 1, size, stdout) != size) fail_writing();
}

void flush_out() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail_writing();
}

void report_error(const std::string& message) { std::cerr << "orvelle-cli: error: " << message << '\n'; }

}  // namespace orvelle_cli
