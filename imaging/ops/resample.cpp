#include "imaging/ops/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "imaging/error.h"
#include "imaging/ops/convert.h"
#include "imaging/ops/derived_image.h"
#include "imaging/parallel_rows.h"

// Two passes per output row: the vertical pass blends the source rows under
// the kernel into one row of floats at the source width, the horizontal pass
// filters that row down (or up) to the target width. Every output row is
// independent, so rows are spread over the cores with no shared state, and
// only the source rows an output row needs are ever read.
//
// The vertical pass takes sixteen samples at a time, the horizontal pass a
// pixel at a time, both as GCC/Clang vector types, so the inner loops are
// SIMD at any optimisation level, whatever the band count.
namespace imaging {

namespace {

using v4f = float __attribute__((vector_size(16)));

constexpr double kLobes = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos(double x) { return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0; }

// For each output position: the first source sample under the kernel, and
// the normalised weights of the samples from there on.
struct Kernel {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::size_t> offset;  // into weights
    std::vector<float> weights;
};

// Samples sit at pixel centres; when reducing, the kernel is stretched by the
// scale so that every source pixel contributes. Weights cut off by the edge
// are dropped and the rest renormalised.
Kernel make_kernel(int in_size, int out_size) {
    const double scale = double(in_size) / out_size;
    const double stretch = std::max(1.0, scale);
    const double support = kLobes * stretch;
    // A long thin target (a billion pixels by one) passes the image limits
    // but would need tens of gigabytes of weights.
    const double table_bytes = double(out_size) * (sizeof(int) * 2 + sizeof(std::size_t) +
                                                   sizeof(float) * std::min<double>(in_size, 2 * support + 2));
    if (table_bytes > double(limits().max_bytes))
        throw Error("resizing " + std::to_string(in_size) + " pixels to " + std::to_string(out_size) +
                    " needs more memory than the " + std::to_string(limits().max_bytes >> 20) + " MiB limit");
    Kernel kernel;
    kernel.first.resize(std::size_t(out_size));
    kernel.count.resize(std::size_t(out_size));
    kernel.offset.resize(std::size_t(out_size));
    std::vector<double> w;
    for (int i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(centre - support)));
        const int hi = std::min(in_size, int(std::ceil(centre + support)) + 1);
        w.clear();
        double sum = 0.0;
        for (int j = lo; j < hi; ++j) {
            w.push_back(lanczos((j + 0.5 - centre) / stretch));
            sum += w.back();
        }
        // Trim the zero weights at both ends so the loops stay short.
        int begin = 0;
        int end = int(w.size());
        while (begin < end && w[std::size_t(begin)] == 0.0) ++begin;
        while (end > begin && w[std::size_t(end - 1)] == 0.0) --end;
        kernel.first[std::size_t(i)] = lo + begin;
        kernel.count[std::size_t(i)] = end - begin;
        kernel.offset[std::size_t(i)] = kernel.weights.size();
        for (int j = begin; j < end; ++j) kernel.weights.push_back(float(w[std::size_t(j)] / sum));
    }
    return kernel;
}

// Sixteen consecutive samples of a row as four vectors of floats. A chunk
// that starts inside a row may run up to 64 bytes past its last sample, into
// the next row or the slack every image buffer has after its last row.
struct Chunk {
    v4f q[4];
};
constexpr std::size_t kChunkSamples = 16;

using v4i = std::int32_t __attribute__((vector_size(16)));

v4f to_float(v4i v) { return __builtin_convertvector(v, v4f); }

// Bytes are widened with shifts and masks, which every SIMD level has (byte
// shuffles are slow without SSSE3). That leaves the chunk transposed: q[r]
// holds samples r, r + 4, r + 8 and r + 12. Sums are taken in that order
// and put back in order once per chunk by untranspose().
Chunk load_bytes(const std::uint8_t* p) {
    v4i x;
    std::memcpy(&x, p, sizeof x);
    return {{to_float(x & 0xff), to_float((x >> 8) & 0xff), to_float((x >> 16) & 0xff), to_float((x >> 24) & 0xff)}};
}

Chunk untranspose(const Chunk& c) {
    const v4f t0 = __builtin_shufflevector(c.q[0], c.q[1], 0, 4, 1, 5);  // s0 s1 s4 s5
    const v4f t1 = __builtin_shufflevector(c.q[0], c.q[1], 2, 6, 3, 7);  // s8 s9 s12 s13
    const v4f t2 = __builtin_shufflevector(c.q[2], c.q[3], 0, 4, 1, 5);  // s2 s3 s6 s7
    const v4f t3 = __builtin_shufflevector(c.q[2], c.q[3], 2, 6, 3, 7);  // s10 s11 s14 s15
    return {{__builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
             __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)}};
}

// Wider samples load in order.
Chunk load_wide(const std::uint8_t* p, std::uint16_t) {
    Chunk c;
    for (int half = 0; half < 2; ++half) {
        v4i x;
        std::memcpy(&x, p + 16 * half, sizeof x);
        const v4f even = to_float(x & 0xffff);
        const v4f odd = to_float((x >> 16) & 0xffff);
        c.q[2 * half] = __builtin_shufflevector(even, odd, 0, 4, 1, 5);
        c.q[2 * half + 1] = __builtin_shufflevector(even, odd, 2, 6, 3, 7);
    }
    return c;
}

Chunk load_wide(const std::uint8_t* p, std::int32_t) {
    Chunk c;
    for (int i = 0; i < 4; ++i) {
        v4i x;
        std::memcpy(&x, p + 16 * i, sizeof x);
        c.q[i] = to_float(x);
    }
    return c;
}

Chunk load_wide(const std::uint8_t* p, float) {
    Chunk c;
    std::memcpy(c.q, p, sizeof c.q);
    return c;
}

// How a mode is filtered: the type of its samples, its bands, and whether
// the colour is weighted by alpha (the last band) while filtering.
enum class Alpha { None, Premultiplied };

template <typename Sample, int Bands, Alpha Weighting>
struct Layout {
    using sample = Sample;
    static constexpr int bands = Bands;
    static constexpr Alpha alpha = Weighting;

    // Chunk number `index` of a row, premultiplied when the mode has alpha.
    // A chunk holds whole pixels (rows start 64-byte aligned, and 16 samples
    // are four RGBA or eight LA pixels), so in the transposed order the
    // alpha of q[0..2] is q[3] for RGBA, and for LA that of q[0] is q[1] and
    // that of q[2] is q[3].
    static Chunk load(const std::uint8_t* row, std::size_t index) {
        if constexpr (sizeof(Sample) == 1) {
            Chunk c = load_bytes(row + index * kChunkSamples);
            if constexpr (alpha == Alpha::Premultiplied && Bands == 4) {
                c.q[0] *= c.q[3];
                c.q[1] *= c.q[3];
                c.q[2] *= c.q[3];
            } else if constexpr (alpha == Alpha::Premultiplied) {
                static_assert(Bands == 2);
                c.q[0] *= c.q[1];
                c.q[2] *= c.q[3];
            }
            return c;
        } else {
            static_assert(alpha == Alpha::None);
            return load_wide(row + index * kChunkSamples * sizeof(Sample), Sample{});
        }
    }

    // A sum of chunks back in sample order.
    static Chunk in_order(const Chunk& c) {
        if constexpr (sizeof(Sample) == 1)
            return untranspose(c);
        else
            return c;
    }
};

template <typename T>
T rounded_clip(float v, float low, float high) {
    if (!(v > low)) return T(low);  // also NaN
    if (v >= high) return T(high);
    return T(std::nearbyint(v));
}

void store_pixel(const v4f& p, std::uint8_t* out, int bands, Alpha alpha) {
    if (alpha == Alpha::None) {
        for (int b = 0; b < bands; ++b) out[b] = rounded_clip<std::uint8_t>(p[b], 0, 255);
        return;
    }
    const float a = p[bands - 1];
    if (!(a >= 0.5f)) {
        std::memset(out, 0, std::size_t(bands));
        return;
    }
    for (int b = 0; b + 1 < bands; ++b) out[b] = rounded_clip<std::uint8_t>(p[b] / a, 0, 255);
    out[bands - 1] = rounded_clip<std::uint8_t>(a, 0, 255);
}

void store_wide(float v, std::uint8_t* out, Mode mode) {
    switch (mode) {
    case Mode::I16: {
        const auto s = rounded_clip<std::uint16_t>(v, 0, 65535);
        std::memcpy(out, &s, sizeof s);
        break;
    }
    case Mode::I32: {
        // 2147483520 is the largest float below 2^31.
        const auto s = rounded_clip<std::int32_t>(v, -2147483648.0f, 2147483520.0f);
        std::memcpy(out, &s, sizeof s);
        break;
    }
    default:
        std::memcpy(out, &v, sizeof v);
        break;
    }
}

template <typename L>
void resample(const RasterImage& source, RasterImage& target, const Kernel& across, const Kernel& down) {
    constexpr int bands = L::bands;
    const int in_w = source.width();
    const int out_w = target.width();
    const std::size_t chunks = (std::size_t(in_w) * bands + kChunkSamples - 1) / kChunkSamples;
    const std::uint8_t* const first_source_row = source.const_row(0);
    std::uint8_t* const first_target_row = target.mutable_row(0);
    const std::size_t out_bpp = std::size_t(target.bytes_per_pixel());
    const std::size_t work_per_row =
        chunks * 64 * std::size_t(down.count.empty() ? 1 : down.count[0]) + std::size_t(out_w) * 64;

    parallel_rows(target.height(), work_per_row, [&](int first, int last) {
        // Four spare floats: the horizontal pass reads four from the last
        // pixel on.
        std::vector<float> column_sums(chunks * kChunkSamples + 4, 0.0f);
        for (int y = first; y < last; ++y) {
            const float* wy = down.weights.data() + down.offset[std::size_t(y)];
            const int taps = down.count[std::size_t(y)];
            const std::uint8_t* top = first_source_row + std::size_t(down.first[std::size_t(y)]) * source.stride();
            // Chunk by chunk, so the sums stay in registers over all the taps.
            for (std::size_t c = 0; c < chunks; ++c) {
                v4f s0{}, s1{}, s2{}, s3{};
                for (int k = 0; k < taps; ++k) {
                    const Chunk v = L::load(top + std::size_t(k) * source.stride(), c);
                    s0 += wy[k] * v.q[0];
                    s1 += wy[k] * v.q[1];
                    s2 += wy[k] * v.q[2];
                    s3 += wy[k] * v.q[3];
                }
                const Chunk ordered = L::in_order(Chunk{{s0, s1, s2, s3}});
                std::memcpy(&column_sums[kChunkSamples * c], ordered.q, sizeof ordered.q);
            }

            const float* sums = column_sums.data();
            std::uint8_t* out = first_target_row + std::size_t(y) * target.stride();
            for (int x = 0; x < out_w; ++x) {
                const float* wx = across.weights.data() + across.offset[std::size_t(x)];
                const float* pixel = sums + std::size_t(across.first[std::size_t(x)]) * bands;
                v4f acc{0, 0, 0, 0};
                for (int k = 0; k < across.count[std::size_t(x)]; ++k) {
                    v4f p;
                    std::memcpy(&p, pixel + std::size_t(k) * bands, sizeof p);
                    acc += wx[k] * p;
                }
                if constexpr (sizeof(typename L::sample) == 1)
                    store_pixel(acc, out + std::size_t(x) * out_bpp, bands, L::alpha);
                else
                    store_wide(acc[0], out + std::size_t(x) * out_bpp, target.mode());
            }
        }
    });
}

// The mode the filter works in: palettes become colour (with alpha when they
// carry transparency), two-level images become grey.
RasterImage filterable(const RasterImage& image) {
    switch (image.mode()) {
    case Mode::P:
        return convert(image, transparency_of(image.info()) ? Mode::RGBA : Mode::RGB);
    case Mode::One:
        return convert(image, Mode::L);
    default:
        return image;
    }
}

}  // namespace

RasterImage resize_lanczos(const RasterImage& image, int width, int height) {
    if (image.empty()) throw Error("cannot resize an empty image");
    const RasterImage source = filterable(image);
    checked_image_bytes(width, height, source.bytes_per_pixel(), "resized image");
    // The weight tables first: they can refuse a size whose pixels would fit.
    const Kernel across = make_kernel(source.width(), width);
    const Kernel down = make_kernel(source.height(), height);
    RasterImage target =
        derived_image(source, source.mode(), width, height, RasterImage::Fill::Resident);

    switch (source.mode()) {
    case Mode::L:
        resample<Layout<std::uint8_t, 1, Alpha::None>>(source, target, across, down);
        break;
    case Mode::LA:
        resample<Layout<std::uint8_t, 2, Alpha::Premultiplied>>(source, target, across, down);
        break;
    case Mode::RGB:
        resample<Layout<std::uint8_t, 3, Alpha::None>>(source, target, across, down);
        break;
    case Mode::RGBA:
        resample<Layout<std::uint8_t, 4, Alpha::Premultiplied>>(source, target, across, down);
        break;
    case Mode::CMYK:
        resample<Layout<std::uint8_t, 4, Alpha::None>>(source, target, across, down);
        break;
    case Mode::I16:
        resample<Layout<std::uint16_t, 1, Alpha::None>>(source, target, across, down);
        break;
    case Mode::I32:
        resample<Layout<std::int32_t, 1, Alpha::None>>(source, target, across, down);
        break;
    case Mode::F32:
        resample<Layout<float, 1, Alpha::None>>(source, target, across, down);
        break;
    case Mode::One:
    case Mode::P:
        break;  // made filterable above
    }
    return target;
}

}  // namespace imaging
