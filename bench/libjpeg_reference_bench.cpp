// Bare libjpeg-turbo on the same pictures as the JPEG codec benchmarks, the
// reference its decode and encode are held to (within 10 %): decode to RGB
// with the library's defaults; encode with the settings our encoder uses
// (defaults, the given quality and its chroma sampling, optimised Huffman tables).
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <cstdlib>
#include <jpeglib.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/inputs.h"
#include "bench/measure.h"
#include "imaging/codecs/jpeg/jpeg_sampling.h"

namespace bench {

namespace {

// libjpeg reports a fatal error through error_exit, which must not return:
// jump back and throw from C++ code.
struct ErrorManager {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
};

[[noreturn]] void jump_on_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Into a new image, as any decoder must, so that the fresh pages of the
// output are paid for on both sides.
double decode_rgb(const std::vector<std::uint8_t>& file) {
    jpeg_decompress_struct info{};
    ErrorManager errors;
    imaging::RasterImage image;  // before setjmp: a jump back must not skip its destructor
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jump_on_error;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        throw std::runtime_error("libjpeg-turbo could not decode the reference picture");
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image = imaging::RasterImage(imaging::Mode::RGB, int(info.output_width), int(info.output_height),
                                 imaging::RasterImage::Fill::Uninitialized);
    std::uint8_t* const base = image.mutable_row(0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = base + image.stride() * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels(image);
}

std::size_t encode_rgb(const imaging::RasterImage& image, int quality) {
    jpeg_compress_struct info{};
    ErrorManager errors;
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jump_on_error;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        throw std::runtime_error("libjpeg-turbo could not encode the reference picture");
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &out_size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (imaging::keeps_full_chroma(quality)) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto row = const_cast<JSAMPROW>(image.const_row(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::free(out);
    return out_size;
}

}  // namespace

void register_jpeg_reference_benchmarks() {
    for (const char* file : {"wallpaper.jpg", "photo-6000x4000.jpg"})
        add(std::string("reference/libjpeg-turbo/decode/") + file, [file](benchmark::State& state) {
            measure(state, [&] { return decode_rgb(input_bytes(file)); });
        });
    for (const char* source : {"wallpaper-rgb", "photo-6000x4000"})
        add(std::string("reference/libjpeg-turbo/encode/") + source + "/q95", [source](benchmark::State& state) {
            measure(state, [&] {
                const imaging::RasterImage& image = input_image(std::string(source) + ".pam");
                state.counters["bytes"] = double(encode_rgb(image, 95));
                return pixels(image);
            });
        });
}

}  // namespace bench
