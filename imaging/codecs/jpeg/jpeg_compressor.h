#pragma once
// A libjpeg compressor whose output goes to a ByteSink, through a buffer of
// its own: each time the buffer fills, and the rest at the end. libjpeg
// never owns the output, so however a compression ends nothing is freed
// twice or kept.
#include <cstddef>
#include <exception>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/jpeg/jpeg_library.h"

namespace imaging::jpeg {

class Compressor : public Handle<jpeg_compress_struct> {
public:
    // The destination is attached here and stays for the compressor's life.
    explicit Compressor(ByteSink& sink);

    // Runs `step` as Handle::run does. A sink that fails (a full disk, no
    // memory) ends libjpeg's call through its error jump, and the sink's own
    // exception is rethrown once the call is left.
    template <class Step>
    void write(Step&& step) {
        try {
            run(step);
        } catch (const Error&) {
            if (sink_failure_) std::rethrow_exception(sink_failure_);
            throw;
        }
    }

private:
    // The manager libjpeg sees, with the way back to its compressor.
    struct Destination {
        jpeg_destination_mgr pub;
        Compressor* owner;
    };

    static Compressor& of(j_compress_ptr cinfo);
    static void start_buffer(j_compress_ptr cinfo);
    static boolean deliver_full_buffer(j_compress_ptr cinfo);
    static void deliver_rest(j_compress_ptr cinfo);
    void deliver(j_compress_ptr cinfo, std::size_t bytes);
    bool append(std::size_t bytes);

    ByteSink& sink_;
    std::vector<JOCTET> buffer_;
    Destination destination_{};
    std::exception_ptr sink_failure_;
};

}  // namespace imaging::jpeg
