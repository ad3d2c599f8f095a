// PNG encoding: the chunks are written here, the pixel data by png_idat.cpp.
//
//   mode     written as
//   "1"      grey, 1 bit
//   "L"      grey, 8 bits
//   "LA"     grey + alpha, 8 bits
//   "P"      palette of the smallest depth (1, 2, 4, 8) that holds every index;
//            "transparency" (an index, or Bytes of per-entry alpha) as tRNS
//   "RGB"    RGB, 8 bits
//   "RGBA"   RGBA, 8 bits
//   "I;16"   grey, 16 bits
//
// Other modes are stored in the nearest of these (stored_form.h): "CMYK" as
// RGB, "I" and "F" as 16-bit grey.
//
// Options: "dpi" as pHYs; the image's "icc_profile" as iCCP, "exif" as eXIf,
// "xmp" and "text:" entries as text chunks (png_text.h).
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <variant>

#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/exif.h"
#include "imaging/codecs/png/png_idat.h"
#include "imaging/codecs/png/png_internal.h"
#include "imaging/codecs/png/png_text.h"
#include "imaging/codecs/stored_form.h"
#include "imaging/error.h"
#include "imaging/info.h"

namespace imaging::png {

namespace {

enum ColourType : std::uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

struct Format {
    ColourType colour = kRgb;
    int depth = 8;
    int palette_entries = 0;
};

// Entries the PLTE chunk needs: the palette's, and more (black) should a
// pixel use an index past its end, so that the file stays valid.
int palette_entries(const RasterImage& image) {
    int largest = image.palette_size() - 1;
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.const_row(y);
        largest = std::max<int>(largest, *std::max_element(row, row + image.width()));
    }
    return largest + 1;
}

int depth_for_entries(int entries) { return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8; }

Format format_for(const RasterImage& image) {
    switch (image.mode()) {
    case Mode::One: return {kGrey, 1};
    case Mode::L: return {kGrey, 8};
    case Mode::LA: return {kGreyAlpha, 8};
    case Mode::RGB: return {kRgb, 8};
    case Mode::RGBA: return {kRgba, 8};
    case Mode::I16: return {kGrey, 16};
    case Mode::P: {
        if (image.palette_size() < 1 || image.palette_size() > 256)
            throw Error("PNG: cannot write a palette image with " + std::to_string(image.palette_size()) +
                        " palette entries; 1 to 256 are possible");
        const int entries = palette_entries(image);
        return {kPalette, depth_for_entries(entries), entries};
    }
    default: throw Error("cannot write mode " + std::string(image.mode_name()) + " as PNG");
    }
}

// Packs 0..255 samples (for "1": 0 or not) of one byte each into `depth` bits, high bits first.
void pack_row(const std::uint8_t* row, int width, int depth, bool binary, std::uint8_t* out) {
    const int per_byte = 8 / depth;
    std::memset(out, 0, std::size_t((width + per_byte - 1) / per_byte));
    for (int x = 0; x < width; ++x) {
        const int value = binary ? row[x] != 0 : row[x];
        out[x / per_byte] |= std::uint8_t(value << (8 - depth * (x % per_byte + 1)));
    }
}

Scanlines scanlines_of(const RasterImage& image, const Format& format) {
    Scanlines lines;
    lines.height = image.height();
    const int bits = format.depth * image.bands();
    lines.row_bytes = (std::size_t(image.width()) * std::size_t(bits) + 7) / 8;
    lines.pixel_bytes = std::max(1, bits / 8);
    lines.adaptive_filters = format.colour != kPalette && format.depth >= 8 && lines.row_bytes >= kNarrowRowBytes;
    if (format.depth < 8) {
        const bool binary = image.mode() == Mode::One;
        lines.row = [&image, format, binary](int y, std::uint8_t* scratch) {
            pack_row(image.const_row(y), image.width(), format.depth, binary, scratch);
            return static_cast<const std::uint8_t*>(scratch);
        };
    } else if (format.depth == 16 && std::endian::native == std::endian::little) {
        lines.row = [&image](int y, std::uint8_t* scratch) {
            const std::uint8_t* row = image.const_row(y);
            for (std::size_t i = 0; i + 1 < image.row_bytes(); i += 2) {
                scratch[i] = row[i + 1];
                scratch[i + 1] = row[i];
            }
            return static_cast<const std::uint8_t*>(scratch);
        };
    } else {
        lines.row = [&image](int y, std::uint8_t*) { return image.const_row(y); };
    }
    return lines;
}

std::uint32_t pixels_per_metre(const Number& dpi) {
    const double ppm = std::nearbyint(dpi.as_double() / 0.0254);
    if (!(ppm >= 1 && ppm <= double(0x7fffffff)))
        throw Error("PNG: cannot write a resolution of " + real_text(dpi.as_double()) + " dpi");
    return std::uint32_t(ppm);
}

void append_header(std::vector<std::uint8_t>& out, const RasterImage& image, const Format& format) {
    std::vector<std::uint8_t> ihdr;
    append_be32(ihdr, std::uint32_t(image.width()));
    append_be32(ihdr, std::uint32_t(image.height()));
    ihdr.insert(ihdr.end(), {std::uint8_t(format.depth), format.colour, 0, 0, 0});
    append_chunk(out, "IHDR", ihdr);
}

void append_icc_profile(std::vector<std::uint8_t>& out, const Bytes& profile) {
    static constexpr std::string_view kName = "ICC profile";
    std::vector<std::uint8_t> chunk(kName.begin(), kName.end());
    chunk.insert(chunk.end(), {0, 0});  // name terminator, deflate
    uLongf packed = compressBound(uLong(profile.size()));
    const std::size_t at = chunk.size();
    chunk.resize(at + packed);
    if (compress2(chunk.data() + at, &packed, profile.data(), uLong(profile.size()), 9) != Z_OK)
        throw Error("PNG: cannot compress the ICC profile");
    chunk.resize(at + packed);
    append_chunk(out, "iCCP", chunk);
}

void append_resolution(std::vector<std::uint8_t>& out, const NumberPair& dpi) {
    std::vector<std::uint8_t> phys;
    append_be32(phys, pixels_per_metre(dpi.first));
    append_be32(phys, pixels_per_metre(dpi.second));
    phys.push_back(1);  // unit: metre
    append_chunk(out, "pHYs", phys);
}

// tRNS for a palette: alphas up to the last entry that is not opaque.
void append_palette(std::vector<std::uint8_t>& out, const RasterImage& image, int entries) {
    std::vector<std::uint8_t> colours = image.palette();
    colours.resize(std::size_t(entries) * 3, 0);
    append_chunk(out, "PLTE", colours);
    const InfoValue* transparency = transparency_of(image.info());
    if (!transparency) return;
    Bytes alphas;
    if (const auto* index = value_as<std::int64_t>(transparency)) {
        if (*index < 0 || *index >= image.palette_size()) return;
        alphas.assign(std::size_t(*index) + 1, 255);
        alphas.back() = 0;
    } else if (const auto* per_entry = value_as<Bytes>(transparency)) {
        alphas.assign(per_entry->begin(),
                      per_entry->begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t(per_entry->size()), image.palette_size()));
        while (!alphas.empty() && alphas.back() == 255) alphas.pop_back();
    }
    if (!alphas.empty()) append_chunk(out, "tRNS", alphas);
}

// eXIf holds the TIFF structure itself, without the "Exif\0\0" header.
void append_exif(std::vector<std::uint8_t>& out, const Bytes& blob, const std::optional<NumberPair>& dpi) {
    const Bytes written = exif::for_writing(blob, dpi);
    const std::span<const std::uint8_t> tiff = exif::without_header(written);
    if (!tiff.empty()) append_chunk(out, "eXIf", tiff);
}

}  // namespace

void encode(const RasterImage& given, const SaveOptions& options, ByteSink& sink) {
    const RasterImage image = stored_form(given, png_codec());
    const Format format = format_for(image);
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    append_header(out, image, format);
    if (const Bytes* profile = value_as<Bytes>(icc_profile_of(image.info())); profile && !profile->empty())
        append_icc_profile(out, *profile);
    if (options.dpi) append_resolution(out, *options.dpi);
    if (format.colour == kPalette) append_palette(out, image, format.palette_entries);
    if (const Bytes* exif = value_as<Bytes>(exif_of(image.info()))) append_exif(out, *exif, options.dpi);
    append_text_chunks(out, image.info());
    sink.append(out);
    write_image_data(sink, scanlines_of(image, format));
    out.clear();
    append_chunk(out, "IEND", {});
    sink.append(out);
}

}  // namespace imaging::png
