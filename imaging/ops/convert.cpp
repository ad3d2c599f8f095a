#include "imaging/ops/convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "imaging/error.h"
#include "imaging/ops/crop.h"
#include "imaging/ops/derived_image.h"
#include "imaging/ops/sample_scaling.h"
#include "imaging/parallel_rows.h"

// Every conversion goes through one of two row forms: 8-bit RGBA for the
// 8-bit targets, or grey as double for the 16-bit, integer and float ones.
// A row of the source is expanded into the form, then packed into the target.
namespace imaging {

namespace {

// This test steers three things in convert_rows: which row form is used, whether the row of
// doubles is allocated, and whether 8-bit values are scaled up.
bool is_wide(Mode mode) { return mode == Mode::I16 || mode == Mode::I32 || mode == Mode::F32; }

// The weights add up to 1000, so a grey (v, v, v) comes back as exactly v, and the 500 rounds to
// nearest. Pure red gives (76245 + 500) / 1000 = 76.
std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint8_t((r * 299u + g * 587u + b * 114u + 500u) / 1000u);
}

// The range tests come before the cast because converting an out-of-range double to a byte is
// undefined. In the default rounding mode ties go to the even value: 2.5 becomes 2 and 3.5 becomes
// 4.
std::uint8_t clip_to_byte(double v) {
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 255) return 255;
    return std::uint8_t(std::nearbyint(v));
}

// Rows are plain byte pointers, so wide samples are copied out with memcpy rather than read
// through a cast pointer, which would break aliasing rules. Samples are in the machine's own byte
// order.
template <typename T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Alpha of each palette index from the "transparency" entry: an index whose
// alpha is 0, or Bytes of per-index alpha (indices past the end are opaque).
std::array<std::uint8_t, 256> palette_alpha(const RasterImage& image) {
    std::array<std::uint8_t, 256> alpha;
    alpha.fill(255);
    const InfoValue* transparency = transparency_of(image.info());
    if (const auto* index = value_as<std::int64_t>(transparency)) {
        // An index outside 0..255 matches no palette entry and leaves everything opaque.
        if (*index >= 0 && *index < 256) alpha[std::size_t(*index)] = 0;
    } else if (const auto* bytes = value_as<Bytes>(transparency)) {
        std::copy_n(bytes->begin(), std::min<std::size_t>(bytes->size(), 256), alpha.begin());
    }
    return alpha;
}

// RGBA of each palette index; indices past the palette are opaque black.
std::array<std::array<std::uint8_t, 4>, 256> palette_rgba(const RasterImage& image) {
    std::array<std::array<std::uint8_t, 4>, 256> table{};
    const auto alpha = palette_alpha(image);
    const auto& palette = image.palette();
    for (std::size_t i = 0; i < 256; ++i) {
        // The test is on the last byte of the entry, so an entry cut short counts as absent. With
        // 767 palette bytes, index 255 would need byte 767 and becomes black.
        if (i * 3 + 2 < palette.size())
            table[i] = {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2], alpha[i]};
        else
            table[i] = {0, 0, 0, alpha[i]};
    }
    return table;
}

// The transparent grey of an "L" image, when its "transparency" names one.
int grey_transparency(const RasterImage& image) {
    const auto* value = value_as<std::int64_t>(transparency_of(image.info()));
    // -1 can never equal a byte sample, so it serves as "no transparent grey" without a separate
    // flag.
    return value && *value >= 0 && *value < 256 ? int(*value) : -1;
}

// Keeps a reference to the image, which must outlive the reader. read() changes no member, so one
// reader serves all the threads; `out` must have room for width * 4 bytes.
class RgbaReader {
public:
    explicit RgbaReader(const RasterImage& image) : image_(image) {
        if (image.mode() == Mode::P) palette_ = palette_rgba(image);
        if (image.mode() == Mode::L) transparent_grey_ = grey_transparency(image);
    }

    void read(int y, std::uint8_t* out) const {
        const std::uint8_t* in = image_.const_row(y);
        const int w = image_.width();
        auto put = [&](int x, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
            out[4 * x] = r;
            out[4 * x + 1] = g;
            out[4 * x + 2] = b;
            out[4 * x + 3] = a;
        };
        switch (image_.mode()) {
        case Mode::One:
            for (int x = 0; x < w; ++x) put(x, in[x], in[x], in[x], 255);
            break;
        case Mode::L:
            for (int x = 0; x < w; ++x)
                put(x, in[x], in[x], in[x], in[x] == transparent_grey_ ? 0 : 255);
            break;
        case Mode::LA:
            for (int x = 0; x < w; ++x) put(x, in[2 * x], in[2 * x], in[2 * x], in[2 * x + 1]);
            break;
        case Mode::P:
            // The table has 256 entries, so every possible index byte is in range, however short
            // the image's palette is.
            for (int x = 0; x < w; ++x) std::memcpy(out + 4 * x, palette_[in[x]].data(), 4);
            break;
        case Mode::RGB:
            for (int x = 0; x < w; ++x) put(x, in[3 * x], in[3 * x + 1], in[3 * x + 2], 255);
            break;
        case Mode::RGBA:
            std::memcpy(out, in, std::size_t(w) * 4);
            break;
        case Mode::CMYK:
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = in + 4 * x;
                put(x, cmyk_channel(p[0], p[3]), cmyk_channel(p[1], p[3]), cmyk_channel(p[2], p[3]), 255);
            }
            break;
        case Mode::I16:
            for (int x = 0; x < w; ++x) {
                const auto v = to_8bit(load<std::uint16_t>(in + 2 * x), 16);
                put(x, v, v, v, 255);
            }
            break;
        case Mode::I32:
            for (int x = 0; x < w; ++x) {
                // Clamping has to precede the narrowing: 300 must become 255, while a bare cast
                // would wrap it to 44.
                const auto v = std::uint8_t(std::clamp<std::int32_t>(load<std::int32_t>(in + 4 * x), 0, 255));
                put(x, v, v, v, 255);
            }
            break;
        case Mode::F32:
            for (int x = 0; x < w; ++x) {
                const auto v = clip_to_byte(load<float>(in + 4 * x));
                put(x, v, v, v, 255);
            }
            break;
        }
    }

private:
    const RasterImage& image_;
    std::array<std::array<std::uint8_t, 4>, 256> palette_{};
    int transparent_grey_ = -1;
};

// The counterpart of RgbaReader::read. Targets without an alpha band simply lose the alpha;
// nothing is blended with a background here.
void write_8bit(Mode target, const std::uint8_t* rgba, std::uint8_t* out, int w) {
    switch (target) {
    case Mode::One:
        for (int x = 0; x < w; ++x)
            out[x] = luma(rgba[4 * x], rgba[4 * x + 1], rgba[4 * x + 2]) >= 128 ? 255 : 0;
        break;
    case Mode::L:
    case Mode::P:  // the grey palette: index = grey
        for (int x = 0; x < w; ++x) out[x] = luma(rgba[4 * x], rgba[4 * x + 1], rgba[4 * x + 2]);
        break;
    case Mode::LA:
        for (int x = 0; x < w; ++x) {
            out[2 * x] = luma(rgba[4 * x], rgba[4 * x + 1], rgba[4 * x + 2]);
            out[2 * x + 1] = rgba[4 * x + 3];
        }
        break;
    case Mode::RGB:
        for (int x = 0; x < w; ++x) {
            out[3 * x] = rgba[4 * x];
            out[3 * x + 1] = rgba[4 * x + 1];
            out[3 * x + 2] = rgba[4 * x + 2];
        }
        break;
    case Mode::RGBA:
        std::memcpy(out, rgba, std::size_t(w) * 4);
        break;
    case Mode::CMYK:
        for (int x = 0; x < w; ++x) {
            // With black left at 0, each ink is the plain complement: red (255, 0, 0) becomes (0,
            // 255, 255, 0).
            out[4 * x] = std::uint8_t(255 - rgba[4 * x]);
            out[4 * x + 1] = std::uint8_t(255 - rgba[4 * x + 1]);
            out[4 * x + 2] = std::uint8_t(255 - rgba[4 * x + 2]);
            out[4 * x + 3] = 0;
        }
        break;
    case Mode::I16:
    case Mode::I32:
    case Mode::F32:
        break;  // wide targets go through read_grey
    }
}

// Grey of a row as double: wide modes as stored, 8-bit modes as their luma
// (0..255).
void read_grey(const RasterImage& image, const RgbaReader& reader, int y, double* out,
               std::vector<std::uint8_t>& rgba_row) {
    const std::uint8_t* in = image.const_row(y);
    const int w = image.width();
    switch (image.mode()) {
    case Mode::I16:
        // A double holds every 16-bit and 32-bit integer and every float exactly, so the row form
        // itself loses nothing; rounding happens only when the target is written.
        for (int x = 0; x < w; ++x) out[x] = load<std::uint16_t>(in + 2 * x);
        return;
    case Mode::I32:
        for (int x = 0; x < w; ++x) out[x] = load<std::int32_t>(in + 4 * x);
        return;
    case Mode::F32:
        for (int x = 0; x < w; ++x) out[x] = load<float>(in + 4 * x);
        return;
    default:
        // `rgba_row` is the caller's scratch, at least width * 4 bytes, overwritten on each call.
        // Wide sources return earlier and never touch it.
        reader.read(y, rgba_row.data());
        for (int x = 0; x < w; ++x) out[x] = luma(rgba_row[4 * x], rgba_row[4 * x + 1], rgba_row[4 * x + 2]);
        return;
    }
}

// NaN ends up at `low`, which is 0 for "I;16" but -2147483648 for "I". The bounds must be
// representable in T, since they are cast directly.
template <typename T>
T clip_round(double v, double low, double high) {
    if (!(v > low)) return T(low);  // also NaN
    if (v >= high) return T(high);
    return T(std::nearbyint(v));
}

// `scale` applies to "I;16" alone; the other two take the grey as it is.
void write_wide(Mode target, const double* grey, std::uint8_t* out, int w, double scale) {
    switch (target) {
    case Mode::I16:
        for (int x = 0; x < w; ++x) store(out + 2 * x, clip_round<std::uint16_t>(grey[x] * scale, 0, 65535));
        break;
    case Mode::I32:
        for (int x = 0; x < w; ++x)
            store(out + 4 * x, clip_round<std::int32_t>(grey[x], -2147483648.0, 2147483647.0));
        break;
    case Mode::F32:
        // A float has 24 significant bits, so large integers may round: 16777217 is stored as
        // 16777216.
        for (int x = 0; x < w; ++x) store(out + 4 * x, float(grey[x]));
        break;
    default:
        break;
    }
}

bool supported(Mode source, Mode target) {
    // A palette made from colours would need quantisation; only grey sources
    // map onto the grey palette without loss.
    if (target == Mode::P) return source == Mode::L || source == Mode::One;
    return true;
}

std::vector<std::uint8_t> grey_palette() {
    std::vector<std::uint8_t> palette(256 * 3);
    // Three consecutive bytes share one value: bytes 0 to 2 are 0, bytes 765 to 767 are 255.
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = std::uint8_t(i / 3);
    return palette;
}

}  // namespace

RasterImage convert_rows(const RasterImage& image, Mode target, int top, int bottom) {
    if (top < 0 || bottom > image.height() || bottom <= top)
        throw Error("rows " + std::to_string(top) + " to " + std::to_string(bottom) + " are not rows of an image " +
                    std::to_string(image.height()) + " rows high");
    if (image.mode() == target) return crop(image, Box{0, top, image.width(), bottom});
    if (!supported(image.mode(), target))
        throw Error("cannot convert mode " + std::string(image.mode_name()) + " to " +
                    std::string(mode_name(target)));

    RasterImage out = derived_image(image, target, image.width(), bottom - top, RasterImage::Fill::Resident);
    out.info().erase("transparency");
    if (target == Mode::P) out.set_palette(grey_palette());

    const RgbaReader reader(image);
    const int w = image.width();
    // 8-bit sources reach the 16-bit range by v * 257, so 255 stays full white.
    const double scale = target == Mode::I16 && !is_wide(image.mode()) ? 257.0 : 1.0;
    // Rows are taken before the threads start: out is not shared, so this
    // never detaches, and the workers only compute addresses.
    std::uint8_t* const first_row = out.mutable_row(0);
    parallel_rows(out.height(), std::size_t(w) * 8, [&](int first, int last) {
        std::vector<std::uint8_t> rgba(std::size_t(w) * 4);
        std::vector<double> grey(is_wide(target) ? std::size_t(w) : 0);
        for (int y = first; y < last; ++y) {
            std::uint8_t* row = first_row + std::size_t(y) * out.stride();
            if (is_wide(target)) {
                read_grey(image, reader, top + y, grey.data(), rgba);
                write_wide(target, grey.data(), row, w, scale);
            } else {
                reader.read(top + y, rgba.data());
                write_8bit(target, rgba.data(), row, w);
            }
        }
    });
    return out;
}

RasterImage convert(const RasterImage& image, Mode target) {
    // Returns before any range check, so an image already in the target mode passes through even
    // when it has no rows.
    if (image.mode() == target) return image;
    return convert_rows(image, target, 0, image.height());
}

}  // namespace imaging
