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

// Redeclared weak, so that the harness links while an operation is still being
// written and reports it as not built; CMakeLists.txt links the whole imaging
// archive so that every operation that exists is found.
namespace imaging {
[[gnu::weak]] RasterImage rotate90_cw(const RasterImage&);
[[gnu::weak]] RasterImage rotate90_ccw(const RasterImage&);
[[gnu::weak]] RasterImage rotate180(const RasterImage&);
[[gnu::weak]] RasterImage mirror_left_right(const RasterImage&);
[[gnu::weak]] RasterImage mirror_top_bottom(const RasterImage&);
[[gnu::weak]] RasterImage crop(const RasterImage&, const Box&);
[[gnu::weak]] RasterImage convert(const RasterImage&, Mode);
[[gnu::weak]] RasterImage white_canvas(int, int);
[[gnu::weak]] std::vector<RasterImage> bands(const RasterImage&);
[[gnu::weak]] RasterImage composite(const RasterImage&, const RasterImage&, const RasterImage&);
[[gnu::weak]] RasterImage flatten_on_white(const RasterImage&);
[[gnu::weak]] RasterImage resize_lanczos(const RasterImage&, int, int);
[[gnu::weak]] PackedBytes pack_rgb(const RasterImage&);
}  // namespace imaging

namespace bench {

namespace {

constexpr const char* kPhoto = "photo-6000x4000.pam";
constexpr const char* kWallpaperRgb = "wallpaper-rgb.pam";
constexpr const char* kWallpaperRgba = "wallpaper-rgba.pam";

template <class Function>
Function& built(Function* function, const char* name) {
    if (!function) throw NotBuilt(std::string("imaging::") + name);
    return *function;
}
#define BUILT(function) built(&imaging::function, #function)

// A new image with the rows memcpy'd over, in `threads` bands of rows at once:
// what an exact rearrangement costs at best, fresh pages of the new buffer
// included.
imaging::RasterImage plain_copy(const imaging::RasterImage& image, unsigned threads) {
    imaging::RasterImage copy(image.mode(), image.width(), image.height(),
                              imaging::RasterImage::Fill::Uninitialized);
    std::uint8_t* const target = copy.mutable_row(0);
    const auto copy_rows = [&](int first, int last) {
        for (int y = first; y < last; ++y)
            std::memcpy(target + std::size_t(y) * copy.stride(), image.const_row(y), image.row_bytes());
    };
    std::vector<std::jthread> workers;
    const int rows_per_band = int((unsigned(image.height()) + threads - 1) / threads);
    for (int first = rows_per_band; first < image.height(); first += rows_per_band)
        workers.emplace_back(copy_rows, first, std::min(first + rows_per_band, image.height()));
    copy_rows(0, std::min(rows_per_band, image.height()));
    workers.clear();  // joins them
    return copy;
}

// One operation of an image to an image, timed on an input picture.
void image_to_image(const std::string& name, const char* source,
                    std::function<imaging::RasterImage(const imaging::RasterImage&)> operation) {
    add(name, [=](benchmark::State& state) {
        measure(state, [&] {
            const imaging::RasterImage& image = input_image(source);
            operation(image);
            return pixels(image);
        });
    });
}

void register_geometry() {
    image_to_image("copy/plain/RGB/6000x4000", kPhoto, [](const auto& i) { return plain_copy(i, 1); });
    image_to_image("copy/plain-all-cores/RGB/6000x4000", kPhoto,
                   [](const auto& i) { return plain_copy(i, std::max(1u, std::thread::hardware_concurrency())); });
    image_to_image("rotate/90/RGB/6000x4000", kPhoto, [](const auto& i) { return BUILT(rotate90_cw)(i); });
    image_to_image("rotate/-90/RGB/6000x4000", kPhoto, [](const auto& i) { return BUILT(rotate90_ccw)(i); });
    image_to_image("rotate/180/RGB/6000x4000", kPhoto, [](const auto& i) { return BUILT(rotate180)(i); });
    image_to_image("mirror/left-right/RGB/6000x4000", kPhoto,
                   [](const auto& i) { return BUILT(mirror_left_right)(i); });
    image_to_image("mirror/top-bottom/RGB/6000x4000", kPhoto,
                   [](const auto& i) { return BUILT(mirror_top_bottom)(i); });
    image_to_image("rotate/90/RGBA/5120x2880", kWallpaperRgba, [](const auto& i) { return BUILT(rotate90_cw)(i); });
    // The middle quarter: rows copied at an offset.
    image_to_image("crop/middle-quarter/RGB/6000x4000", kPhoto, [](const auto& i) {
        const int w = i.width();
        const int h = i.height();
        return BUILT(crop)(i, imaging::Box{w / 4, h / 4, w * 3 / 4, h * 3 / 4});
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
    for (const auto& c : conversions)
        image_to_image(c.name, c.source, [target = c.target](const auto& i) { return BUILT(convert)(i, target); });

    image_to_image("bands/RGBA/5120x2880", kWallpaperRgba, [](const auto& i) {
        BUILT(bands)(i);
        return i;
    });
    // The display's compositing step alone: canvas and alpha band made once.
    add("composite/RGBA-over-white/5120x2880", [](benchmark::State& state) {
        imaging::RasterImage canvas;
        imaging::RasterImage alpha;
        measure(state, [&] {
            const imaging::RasterImage& image = input_image(kWallpaperRgba);
            if (canvas.empty()) {
                canvas = BUILT(white_canvas)(image.width(), image.height());
                alpha = BUILT(bands)(image).at(3);
            }
            BUILT(composite)(image, canvas, alpha);
            return pixels(image);
        });
    });
    image_to_image("flatten-on-white/RGBA/5120x2880", kWallpaperRgba,
                   [](const auto& i) { return BUILT(flatten_on_white)(i); });
    add("pack-rgb/RGB/6000x4000", [](benchmark::State& state) {
        measure(state, [&] {
            const imaging::RasterImage& image = input_image(kPhoto);
            benchmark::DoNotOptimize(BUILT(pack_rgb)(image).data());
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
            return BUILT(resize_lanczos)(i, i.width() * percent / 100, i.height() * percent / 100);
        });
}

}  // namespace

void register_operation_benchmarks() {
    register_geometry();
    register_modes_and_compositing();
    register_resampling();
}

}  // namespace bench
