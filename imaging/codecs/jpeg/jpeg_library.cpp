#include "imaging/codecs/jpeg/jpeg_library.h"

namespace imaging::jpeg {

[[noreturn]] void fail_with(j_common_ptr cinfo, const char* message) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "%s", message);
    std::longjmp(err->jump, 1);
}

namespace {

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE)
        fail_with(cinfo, "decoding the image needs more memory than the set limit");
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// libjpeg carries on past damaged data with a warning, inventing grey blocks
// or an end marker. Those warnings fail the decode, so a damaged file fails as
// a truncated one does. Stray bytes between markers, an unknown JFIF revision
// or Adobe transform code and a bad ICC marker leave the picture itself whole;
// they are common in files from cameras and editors, and pass.
bool damages_the_picture(int code) {
    switch (code) {
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_JFIF_MAJOR:
        case JWRN_ADOBE_XFORM:
        case JWRN_BOGUS_ICC:
            return false;
        default:
            return true;
    }
}

void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0 || !cinfo->is_decompressor) return;  // trace messages, or the encoder's notes
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF) fail_with(cinfo, "file is truncated");
    if (damages_the_picture(code)) on_error(cinfo);
}

}  // namespace

void init_errors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.emit_message = on_message;
    err.message[0] = '\0';
}

}  // namespace imaging::jpeg
