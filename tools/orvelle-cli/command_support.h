#pragma once

// What the commands share: naming the file a failure is about, reading an
// input at its frame, and writing to the standard streams.

#include <new>
#include <string>

#include "imaging/error.h"
#include "imaging/file.h"
#include "tools/orvelle-cli/source.h"

namespace orvelle_cli {

// Runs one step on behalf of the file `label` names ('path' or standard
// input): a failure whose message does not name it yet gets it in front,
// running out of memory included.
template <typename Step>
auto about_file(const std::string& label, Step&& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        throw imaging::Error(label + ": out of memory");
    } catch (const imaging::Error& error) {
        const std::string message = error.what();
        if (message.find(label) != std::string::npos) throw;
        throw imaging::Error(label + ": " + message);
    }
}

// The input opened at `frame`.
imaging::ImageFile open_at_frame(Source& source, int frame);
// The input's picture at `frame`, taken out of the opened file.
imaging::RasterImage picture_at_frame(Source& source, int frame);

// To standard output: a full disk or a closed pipe is a failure ("cannot
// write to standard output: No space left on device"), not a silent exit 0. print flushes at once,
// write_out only at flush_out.
void print(const std::string& text);
void write_out(const void* data, std::size_t size);
void flush_out();

// "orvelle-cli: error: MESSAGE" on standard error.
void report_error(const std::string& message);

}  // namespace orvelle_cli
