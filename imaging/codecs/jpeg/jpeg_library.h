#pragma once

// libjpeg's error handling, shared by reading and writing: a fatal error
// jumps back to the step that started the call, which then throws.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "imaging/error.h"

namespace imaging::jpeg {

// Rows handed to libjpeg in one call, either way.
constexpr int kRowsPerCall = 16;

// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back to the step that started the call, and the step throws.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Ends the libjpeg call under way with `message`.
[[noreturn]] void fail_with(j_common_ptr cinfo, const char* message);

void init_errors(ErrorManager& err);

// Runs `step` with libjpeg's error jump armed. The jump skips the frames of
// `step`, so steps hold only trivially destructible locals.
template <class Step>
bool guarded(ErrorManager& err, Step&& step) {
    if (setjmp(err.jump)) return false;
    step();
    return true;
}

inline void create(jpeg_decompress_struct& cinfo) { jpeg_create_decompress(&cinfo); }
inline void create(jpeg_compress_struct& cinfo) { jpeg_create_compress(&cinfo); }

// One libjpeg handle with its error jump: created armed, destroyed however
// the work ends, and every step run through `run`, which throws on a fault.
template <class Cinfo>
class Handle {
public:
    Handle() {
        init_errors(err_);
        cinfo_.err = &err_.pub;
        run([&] { create(cinfo_); });
        created_ = true;
    }
    ~Handle() {
        if (created_) jpeg_destroy(reinterpret_cast<j_common_ptr>(&cinfo_));
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    template <class Step>
    void run(Step&& step) {
        if (!guarded(err_, step)) throw Error("JPEG: " + std::string(err_.message));
    }
    Cinfo& cinfo() { return cinfo_; }

private:
    ErrorManager err_{};
    Cinfo cinfo_{};
    bool created_ = false;
};

}  // namespace imaging::jpeg
