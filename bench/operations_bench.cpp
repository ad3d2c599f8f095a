// The image operations on 24 megapixels (resampling on the 5120 x 2880
// wallpaper), beside a plain pixel copy of the same picture, the floor that
// rotations and mirrors are held against.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/inputs.h"
#include "bench/measure.h"
#include "imaging/ops/composite.h"
#include "imaging/ops/convert.h"
#include "imaging/ops/crop.h"
#include "imaging/ops/pack.h"
#include "imaging/ops/resample.h"
#include "imaging/ops/transform.h"

namespace bench {

namespace {

// Pictures in the PAM form that input_image reads, so no decoder of the library takes part in
// these timings.
constexpr const char* kPhoto = "photo-6000x4000.pam";
constexpr const char* kWallpaperRgb = "wallpaper-rgb.pam";
constexpr const char* kWallpaperRgba = "wallpaper-rgba.pam";

// A new image with the rows memcpy'd over, in `threads` bands of rows at once:
// what an exact rearrangement costs at best, fresh pages of the new buffer
// included.
imaging::RasterImage plain_copy(const imaging::RasterImage& image, unsigned threads) {
    // Left uninitialized because each row is overwritten below; filling it first would add a
    // second pass over the memory to the measured cost.
    imaging::RasterImage copy(image.mode(), image.width(), image.height(),
                              imaging::RasterImage::Fill::Uninitialized);
    // Fetched once before a thread starts; the bands then only offset this pointer by the stride
    // and write disjoint rows, so they need no locking.
    std::uint8_t* const target = copy.mutable_row(0);
    const auto copy_rows = [&](int first, int last) {
        for (int y = first; y < last; ++y)
            std::memcpy(target + std::size_t(y) * copy.stride(), image.const_row(y), image.row_bytes());
    };
    // Declared after `copy`, so if starting a thread throws, unwinding joins the workers already
    // running before the buffer they write to is released.
    std::vector<std::jthread> workers;
    // Rounds up so that no row is left over: 4000 rows on 3 threads give (4000 + 2) / 3 = 1334,
    // hence bands of 1334, 1334 and 1332. `threads` must be at least 1, since it is the divisor.
    const int rows_per_band = int((unsigned(image.height()) + threads - 1) / threads);
    // Workers start at the second band; the first is left to the calling thread, so with one
    // thread none is created.
    for (int first = rows_per_band; first < image.height(); first += rows_per_band)
        workers.emplace_back(copy_rows, first, std::min(first + rows_per_band, image.height()));
    copy_rows(0, std::min(rows_per_band, image.height()));
    workers.clear();  // joins them
    return copy;
}

// One operation of an image to an image, timed on an input picture.
void image_to_image(const std::string& name, const char* source,
                    std::function<imaging::RasterImage(const imaging::RasterImage&)> operation) {
    // Captures by value because the body runs long after this function has returned. `source` is
    // copied as a pointer only, so it must point to storage that lasts, such as a string literal.
    add(name, [=](benchmark::State& state) {
        measure(state, [&] {
            // Looked up inside the work so that the untimed first call of measure() reads the
            // file, and a missing one becomes a skip.
            const imaging::RasterImage& image = input_image(source);
            // The result is dropped at once, so releasing it is timed too. The rate counts the
            // input's pixels, not the result's: a crop to a quarter is still credited with the
            // whole picture.
            operation(image);
            return pixels(image);
        });
    });
}

void register_geometry() {
    image_to_image("copy/plain/RGB/6000x4000", kPhoto, [](const auto& i) { return plain_copy(i, 1); });
    // hardware_concurrency() may return 0 when the count is unknown; the lower bound of 1 keeps
    // plain_copy from dividing by zero.
    image_to_image("copy/plain-all-cores/RGB/6000x4000", kPhoto,
                   [](const auto& i) { return plain_copy(i, std::max(1u, std::thread::hardware_concurrency())); });
    image_to_image("rotate/90/RGB/6000x4000", kPhoto, [](const auto& i) { return imaging::rotate90_cw(i); });
    image_to_image("rotate/-90/RGB/6000x4000", kPhoto, [](const auto& i) { return imaging::rotate90_ccw(i); });
    image_to_image("rotate/180/RGB/6000x4000", kPhoto, [](const auto& i) { return imaging::rotate180(i); });
    image_to_image("mirror/left-right/RGB/6000x4000", kPhoto,
                   [](const auto& i) { return imaging::mirror_left_right(i); });
    image_to_image("mirror/top-bottom/RGB/6000x4000", kPhoto,
                   [](const auto& i) { return imaging::mirror_top_bottom(i); });
    image_to_image("rotate/90/RGBA/5120x2880", kWallpaperRgba, [](const auto& i) { return imaging::rotate90_cw(i); });
    // The middle quarter: rows copied at an offset.
    image_to_image("crop/middle-quarter/RGB/6000x4000", kPhoto, [](const auto& i) {
        const int w = i.width();
        const int h = i.height();
        // For 6000 x 4000 the box is 1500, 1000, 4500, 3000, which keeps 3000 x 2000 pixels.
        return imaging::crop(i, imaging::Box{w / 4, h / 4, w * 3 / 4, h * 3 / 4});
    });
}

void register_modes_and_compositing() {
    const struct {
        const char* name;
        const char* source;
        imaging::Mode target;
    } conversions[] = {
        {"convert/RGB-to-L/6000x4000", kPhoto, imaging::Mode::L},
        {"convert/RGB-to-RGBA/6000x4000", kPhoto, imaging::Mode::RGBA},
        {"convert/RGBA-to-RGB/5120x2880", kWallpaperRgba, imaging::Mode::RGB},
    };
    // The table is gone when the benchmarks run, so the lambda copies `target` instead of
    // referring to `c`.
    for (const auto& c : conversions)
        image_to_image(c.name, c.source, [target = c.target](const auto& i) { return imaging::convert(i, target); });

    image_to_image("bands/RGBA/5120x2880", kWallpaperRgba, [](const auto& i) {
        imaging::bands(i);
        // Returned only to fit the signature of image_to_image; the copy shares its pixels with
        // the input, so it adds next to nothing to the time.
        return i;
    });
    // The display's compositing step alone: canvas and alpha band made once.
    add("composite/RGBA-over-white/5120x2880", [](benchmark::State& state) {
        // Both live outside the work lambda so that they survive from one call to the next.
        imaging::RasterImage canvas;
        imaging::RasterImage alpha;
        measure(state, [&] {
            const imaging::RasterImage& image = input_image(kWallpaperRgba);
            // True only on the untimed first call of measure(), which keeps making the canvas and
            // splitting the bands out of the timed loop.
            if (canvas.empty()) {
                canvas = imaging::white_canvas(image.width(), image.height());
                alpha = imaging::bands(image).at(3);
            }
            imaging::composite(image, canvas, alpha);
            return pixels(image);
        });
    });
    image_to_image("flatten-on-white/RGBA/5120x2880", kWallpaperRgba,
                   [](const auto& i) { return imaging::flatten_on_white(i); });
    add("pack-rgb/RGB/6000x4000", [](benchmark::State& state) {
        measure(state, [&] {
            const imaging::RasterImage& image = input_image(kPhoto);
            // Handing the pointer to DoNotOptimize keeps the packed result in use, as the lambda
            // itself returns only the pixel count.
            benchmark::DoNotOptimize(imaging::pack_rgb(image).data());
            return pixels(image);
        });
    });
}

void register_resampling() {
    const struct {
        const char* name;
        const char* source;
        int percent;
    } cases[] = {
        {"lanczos/50%/RGB/5120x2880", kWallpaperRgb, 50},
        {"lanczos/10%/RGB/5120x2880", kWallpaperRgb, 10},
        {"lanczos/150%/RGB/5120x2880", kWallpaperRgb, 150},
        {"lanczos/50%/RGBA/5120x2880", kWallpaperRgba, 50},
    };
    for (const auto& c : cases)
        image_to_image(c.name, c.source, [percent = c.percent](const auto& i) {
            // Multiplies before dividing, since 50 / 100 alone would be 0 in integers: 5120 x 2880
            // at 50 % gives 2560 x 1440, at 150 % 7680 x 4320.
            return imaging::resize_lanczos(i, i.width() * percent / 100, i.height() * percent / 100);
        });
}

}  // namespace

// Only registers; no picture is read until a benchmark that uses it runs.
void register_operation_benchmarks() {
    register_geometry();
    register_modes_and_compositing();
    register_resampling();
}

}  // namespace bench
