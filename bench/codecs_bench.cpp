// Decode and encode of each format, on the prepared pictures.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/inputs.h"
#include "bench/measure.h"
#include "imaging/codecs/codec.h"

namespace bench {

namespace {

using CodecAccessor = const imaging::Codec& (*)();

// The codec is held as an accessor function and called only when a benchmark is registered or run,
// so this table does not depend on the order in which static objects are initialized.
struct DecodeCase {
    CodecAccessor codec;
    const char* file;
};

// Each format on the largest picture of it that the inputs hold.
const DecodeCase kDecodeCases[] = {
    {imaging::png_codec, "wallpaper-rgba.png"},
    {imaging::jpeg_codec, "wallpaper.jpg"},
    {imaging::jpeg_codec, "photo-6000x4000.jpg"},
    {imaging::gif_codec, "wallpaper.gif"},
    {imaging::bmp_codec, "wallpaper.bmp"},
    {imaging::tiff_codec, "wallpaper-rgb.tif"},
    {imaging::webp_codec, "wallpaper.webp"},
    {imaging::ico_codec, "icon.ico"},
    {imaging::icns_codec, "icon-1024.icns"},
};

// An empty quality is handed to the codec as it is, and also keeps the "/q" suffix off the
// benchmark's name.
struct EncodeCase {
    CodecAccessor codec;
    const char* source;  // a PAM file of the inputs
    std::optional<int> quality;
};

const EncodeCase kEncodeCases[] = {
    {imaging::png_codec, "wallpaper-rgb.pam", std::nullopt},
    {imaging::png_codec, "wallpaper-rgba.pam", std::nullopt},
    {imaging::jpeg_codec, "wallpaper-rgb.pam", 95},
    {imaging::jpeg_codec, "photo-6000x4000.pam", 95},
    {imaging::gif_codec, "wallpaper-rgb.pam", std::nullopt},
    {imaging::bmp_codec, "wallpaper-rgb.pam", std::nullopt},
    {imaging::tiff_codec, "wallpaper-rgb.pam", std::nullopt},
    {imaging::webp_codec, "wallpaper-rgb.pam", std::nullopt},
    {imaging::ico_codec, "icon-1024.pam", std::nullopt},
    {imaging::icns_codec, "icon-1024.pam", std::nullopt},
};

void decode(benchmark::State& state, const DecodeCase& c) {
    const imaging::Codec& codec = c.codec();
    measure(state, [&] {
        // The reader gets the cached bytes without owning them (they live
        // for the whole run), so no copy of the file is timed.
        const auto bytes =
            std::make_shared<const imaging::FileContents>(imaging::FileContents{input_bytes(c.file), nullptr});
        // Only frame 0 is decoded, whatever else the file holds. The reader is a temporary that
        // lives until the end of this expression, so it outlasts the call to pixels().
        return pixels(codec.open(bytes)->read_frame(0));
    });
}

void encode(benchmark::State& state, const EncodeCase& c) {
    const imaging::Codec& codec = c.codec();
    imaging::SaveOptions options;
    options.quality = c.quality;
    measure(state, [&] {
        // The file is read on the first use of its name only; later passes get the cached image.
        const imaging::RasterImage& image = input_image(c.source);
        // Each pass overwrites the counter, so it ends as the encoded size of the last one.
        state.counters["bytes"] = double(codec.encode(image, options).size());
        return pixels(image);
    });
}

// Drops the last extension: "icon-1024.pam" gives "icon-1024". Without a dot, rfind returns npos
// and the whole name is kept.
std::string base_name(const char* file) {
    const std::string name(file);
    return name.substr(0, name.rfind('.'));
}

}  // namespace

void register_codec_benchmarks() {
    // The lambda copies the case, so it holds no reference to the loop variable when it runs
    // later. The file keeps its extension in the name.
    for (const DecodeCase& c : kDecodeCases)
        add("decode/" + std::string(c.codec().name) + "/" + c.file, [c](benchmark::State& s) { decode(s, c); });
    for (const EncodeCase& c : kEncodeCases) {
        std::string name = "encode/" + std::string(c.codec().name) + "/" + base_name(c.source);
        // The quality keeps encodes of one source at different settings apart: 95 on
        // "wallpaper-rgb.pam" ends the name in "/wallpaper-rgb/q95".
        if (c.quality) name += "/q" + std::to_string(*c.quality);
        add(name, [c](benchmark::State& s) { encode(s, c); });
    }
}

}  // namespace bench
