/*
 * Decodes JPEG 2000 data held in memory to 8-bit RGBA through OpenJPEG, or reads just its size.
 * Constructing a Jpeg2000Stream picks the codec by signature, connects the library to a byte span
 * through callbacks, reads the header and checks component count and size; decode() then does the
 * pixel work. Both public functions build a temporary stream, so a size query passes the same
 * header checks as a decode. The first library error text is kept in the object and ends up in the
 * Error thrown.
 */
#include "imaging/codecs/icons/icns_jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "imaging/error.h"
#include "imaging/ops/sample_scaling.h"

namespace imaging::icns {

namespace {

constexpr std::array<std::uint8_t, 12> JP2_SIGNATURE{0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::array<std::uint8_t, 4> CODESTREAM_SIGNATURE{0xFF, 0x4F, 0xFF, 0x51};

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& signature) {
    // The length test comes first, so data shorter than the signature gives false instead of being
    // read past its end.
    return bytes.size() >= N && std::equal(signature.begin(), signature.end(), bytes.begin());
}

// The memory OpenJPEG reads from.
struct Source {
    std::span<const std::uint8_t> bytes;
    // Stays between 0 and bytes.size(); the subtractions in the callbacks rely on it.
    std::size_t at = 0;
};

OPJ_SIZE_T read_source(void* buffer, OPJ_SIZE_T size, void* user) {
    auto& source = *static_cast<Source*>(user);
    const std::size_t n = std::min<std::size_t>(size, source.bytes.size() - source.at);
    // This value tells OpenJPEG that the data has ended. With 100 bytes and at = 90, a request for
    // 64 copies 10 bytes and the next request lands here.
    if (n == 0) return OPJ_SIZE_T(-1);
    std::memcpy(buffer, source.bytes.data() + source.at, n);
    source.at += n;
    return n;
}

OPJ_OFF_T skip_source(OPJ_OFF_T count, void* user) {
    auto& source = *static_cast<Source*>(user);
    const auto available = OPJ_OFF_T(source.bytes.size() - source.at);
    const OPJ_OFF_T n = std::clamp<OPJ_OFF_T>(count, -OPJ_OFF_T(source.at), available);
    source.at = std::size_t(OPJ_OFF_T(source.at) + n);
    return n;
}

OPJ_BOOL seek_source(OPJ_OFF_T position, void* user) {
    auto& source = *static_cast<Source*>(user);
    // The position just past the last byte is accepted; the next read then reports the end.
    if (position < 0 || std::uint64_t(position) > source.bytes.size()) return OPJ_FALSE;
    source.at = std::size_t(position);
    return OPJ_TRUE;
}

// OpenJPEG's first error message, kept for the Error we throw.
void keep_first_message(const char* message, void* user) {
    auto& kept = *static_cast<std::string*>(user);
    if (kept.empty() && message) {
        kept = message;
        while (!kept.empty() && (kept.back() == '\n' || kept.back() == ' ')) kept.pop_back();
    }
}
void ignore_message(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// One component sample scaled to 8 bits, rounded.
std::uint8_t to_byte(const opj_image_comp_t& comp, std::size_t i) {
    std::int64_t v = comp.data[i];
    // Signed samples move up by half their range: at 8 bits, -128..127 becomes 0..255. The shift
    // needs a prec of at least 1, which decode() checks before calling.
    if (comp.sgnd) v += std::int64_t{1} << (comp.prec - 1);
    const std::int64_t top = (std::int64_t{1} << comp.prec) - 1;
    // At 12 bits top is 4095, so a value of 4100 is held to 4095 before scaling.
    v = std::clamp<std::int64_t>(v, 0, top);
    return to_8bit(std::uint32_t(v), int(comp.prec));
}

}  // namespace

bool starts_with_jpeg2000_signature(std::span<const std::uint8_t> bytes) {
    return starts_with(bytes, JP2_SIGNATURE) || starts_with(bytes, CODESTREAM_SIGNATURE);
}

namespace {

// One JPEG 2000 stream with its header read and checked.
class Jpeg2000Stream {
public:
    Jpeg2000Stream(std::span<const std::uint8_t> bytes, const std::string& where, const Limits& limits)
        : where_(where), limits_(limits), source_{bytes},
          codec_(opj_create_decompress(starts_with(bytes, JP2_SIGNATURE) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K)) {
        // OpenJPEG keeps the address of message_ from here and of source_ from below, so the
        // object must stay where it was built.
        opj_set_error_handler(codec_.get(), keep_first_message, &message_);
        opj_set_warning_handler(codec_.get(), ignore_message, nullptr);
        opj_set_info_handler(codec_.get(), ignore_message, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(codec_.get(), &parameters)) fail("decoded");

        stream_.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
        opj_stream_set_user_data(stream_.get(), &source_, nullptr);
        opj_stream_set_user_data_length(stream_.get(), bytes.size());
        opj_stream_set_read_function(stream_.get(), read_source);
        opj_stream_set_skip_function(stream_.get(), skip_source);
        opj_stream_set_seek_function(stream_.get(), seek_source);

        opj_image_t* raw_image = nullptr;
        const bool header_read = opj_read_header(stream_.get(), codec_.get(), &raw_image);
        // Owned before the check, so an image handed out by a failed call is still freed when
        // fail() throws.
        image_.reset(raw_image);
        if (!header_read || !image_) fail("read");

        // The picture lies between two corners on a reference grid that need not start at 0: x0 =
        // 16 and x1 = 144 give a width of 128. The 64-bit subtraction keeps x1 below x0 negative
        // instead of wrapping.
        width_ = std::int64_t(image_->x1) - image_->x0;
        height_ = std::int64_t(image_->y1) - image_->y0;
        const unsigned components = image_->numcomps;
        if (components < 1 || components > 4)
            throw Error(where_ + " holds JPEG 2000 data with " + std::to_string(components) +
                        " components, which is not an icon");
        // OpenJPEG decodes every sample to 32 bits: check what it will allocate, not only our RGBA.
        checked_image_bytes(width_, height_, int(4 * components), where_, limits_);
    }

    FrameSize size() const { return {int(width_), int(height_)}; }

    RasterImage decode() {
        // Continues from where the constructor's header read left the codec and stream, so it is
        // meant to run once per object.
        if (!opj_decode(codec_.get(), stream_.get(), image_.get()) || !opj_end_decompress(codec_.get(), stream_.get()))
            fail("decoded");
        const unsigned components = image_->numcomps;
        // Sample data exists only after decoding, so this check waits until here. The loops below
        // use one index for all components, which holds only if each has the full picture size.
        for (unsigned c = 0; c < components; ++c) {
            const opj_image_comp_t& comp = image_->comps[c];
            if (!comp.data || comp.w != width_ || comp.h != height_ || comp.prec < 1 || comp.prec > 16)
                throw Error(where_ + " holds JPEG 2000 data with subsampled or unusual components, which is not an icon");
        }

        // Grey, grey + alpha, RGB or RGBA, by the component count.
        const bool grey = components <= 2;
        const bool alpha = components == 2 || components == 4;
        // Needs no clearing, since the loops write all four bytes of each pixel.
        RasterImage out(Mode::RGBA, int(width_), int(height_), RasterImage::Fill::Uninitialized);
        for (int y = 0; y < out.height(); ++y) {
            std::uint8_t* row = out.mutable_row(y);
            for (int x = 0; x < out.width(); ++x, row += 4) {
                const std::size_t i = std::size_t(y) * std::size_t(width_) + std::size_t(x);
                // With two components, component 0 fills red, green and blue and component 1
                // becomes alpha.
                for (int channel = 0; channel < 3; ++channel) row[channel] = to_byte(image_->comps[grey ? 0 : channel], i);
                row[3] = alpha ? to_byte(image_->comps[components - 1], i) : 255;
            }
        }
        return out;
    }

private:
    [[noreturn]] void fail(const char* step) const {
        throw Error(where_ + " holds JPEG 2000 data that cannot be " + step + (message_.empty() ? "" : ": " + message_));
    }

    std::string where_;
    // Only a reference, so the caller's limits must outlive the object.
    const Limits& limits_;
    std::string message_;
    // Declared before the codec and stream so that it is destroyed after them, as message_ is;
    // both are reachable from the library until then.
    Source source_;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec_;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream_;
    std::unique_ptr<opj_image_t, ImageDeleter> image_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
};

}  // namespace

RasterImage decode_jpeg2000(std::span<const std::uint8_t> bytes, const std::string& where, const Limits& limits) {
    return Jpeg2000Stream(bytes, where, limits).decode();
}

FrameSize jpeg2000_size(std::span<const std::uint8_t> bytes, const std::string& where, const Limits& limits) {
    return Jpeg2000Stream(bytes, where, limits).size();
}

}  // namespace imaging::icns
