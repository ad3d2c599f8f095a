// PNG decoding through libpng, into the mode the file holds (the image data of
// common layouts is read by png_direct.cpp, libpng reading the chunks around it):
//
//   file                         mode     notes
//   grey 1-bit                   "1"
//   grey 2, 4, 8-bit             "L"      scaled to 0..255
//   grey 16-bit                  "I;16"
//   grey with tRNS, grey+alpha   "LA"     the transparent grey becomes alpha 0; 16 bits rounded to 8 bits
//   palette (1..8-bit)           "P"      tRNS kept as "transparency", see palette_transparency()
//   RGB                          "RGB"    16 bits rounded to 8 bits
//   RGB with tRNS, RGBA          "RGBA"   the transparent colour becomes alpha 0
//
// gAMA and other colour chunks are not applied. Info: "dpi" from pHYs (real
// numbers), "icc_profile" and "exif" as bytes (eXIf with the "Exif\0\0"
// header the info map's EXIF carries; without eXIf, the hexadecimal "Raw
// profile type exif" or "APP1" text that older writers used); an EXIF
// orientation is applied; "xmp" and "text:KEYWORD" from the text chunks
// (png_text.h). Only the
// default image is read: APNG animation frames are not, so frame 1 is the end
// of frames.
//
// libpng reports errors by longjmp, so each call into it sits in a small
// function holding only trivially destructible locals; C++ objects live in the
// caller, and the message travels back through ReadState.
#include <png.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/codecs/exif.h"
#include "imaging/codecs/orientation.h"
#include "imaging/codecs/png/png_direct.h"
#include "imaging/codecs/png/png_internal.h"
#include "imaging/codecs/png/png_raw_profile.h"
#include "imaging/codecs/png/png_text.h"
#include "imaging/error.h"

namespace imaging::png {

namespace {

// Bounds for what libpng itself allocates outside the pixel rows: a chunk
// (iCCP, zTXt and the like, after decompression) and the number of ancillary chunks.
constexpr png_alloc_size_t kMaxChunkBytes = 64u << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;

// What libpng reads: the file, or the file with its image data replaced by
// `stand_in` (bytes [cut_begin, cut_end) of the file are not seen).
struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;  // in the stream libpng sees
    std::size_t cut_begin = SIZE_MAX;
    std::size_t cut_end = SIZE_MAX;
    std::span<const std::uint8_t> stand_in;
    std::string error;
    TextChunks texts;  // read by on_text_chunk, not by libpng

    std::size_t stream_size() const {
        return cut_begin == SIZE_MAX ? size : size - (cut_end - cut_begin) + stand_in.size();
    }
    // Copies `length` bytes of the stream from `position` on.
    void copy_out(std::uint8_t* out, std::size_t length) {
        while (length > 0) {
            std::size_t n = length;
            const std::uint8_t* from = data + position;
            if (position >= cut_begin) {
                const std::size_t into = position - cut_begin;
                if (into < stand_in.size()) {
                    from = stand_in.data() + into;
                    n = std::min(n, stand_in.size() - into);
                } else {
                    from = data + cut_end + (into - stand_in.size());
                }
            } else {
                n = std::min(n, cut_begin - position);
            }
            std::memcpy(out, from, n);
            out += n;
            position += n;
            length -= n;
        }
    }
};

// libpng sizes a chunk's buffer from the length the file claims, before it
// reads the data, and its own chunk limit does not cover text chunks. Every
// allocation of libpng's goes through this cap instead (pixel rows of the
// image itself are ours, not libpng's).
png_voidp capped_malloc(png_structp, png_alloc_size_t size) {
    return size <= kMaxChunkBytes ? std::malloc(size) : nullptr;
}
void capped_free(png_structp, png_voidp pointer) { std::free(pointer); }

ReadState& state_of(png_structp png) { return *static_cast<ReadState*>(png_get_io_ptr(png)); }

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    ReadState& state = *static_cast<ReadState*>(png_get_error_ptr(png));
    if (state.error.empty()) state.error = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// libpng hands text chunks over undecompressed (they are "unknown" to it by
// png_set_keep_unknown_chunks), and read_text_chunk inflates them no further
// than their caps: libpng itself would inflate each up to kMaxChunkBytes and
// keep them all.
int on_text_chunk(png_structp png, png_unknown_chunkp chunk) {
    ReadState& state = *static_cast<ReadState*>(png_get_user_chunk_ptr(png));
    try {
        read_text_chunk({reinterpret_cast<const char*>(chunk->name), 4}, {chunk->data, chunk->size}, state.texts);
    } catch (...) {
        // Out of memory for a text: the picture still opens, without it.
    }
    return 1;  // handled: libpng keeps nothing of it
}

void on_read(png_structp png, png_bytep out, png_size_t length) {
    ReadState& state = state_of(png);
    if (length > state.stream_size() - state.position) {
        state.error = "file is truncated at byte " + std::to_string(state.size);
        png_error(png, "truncated");
    }
    state.copy_out(out, length);
}

// What the pixel rows will hold once libpng's transformations are set.
struct Layout {
    Mode mode = Mode::RGB;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
};

bool read_header(ReadState& state, Layout& layout) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_structp png = state.png;
    png_infop info = state.info;
    png_read_info(png, info);

    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    layout.width = png_get_image_width(png, info);
    layout.height = png_get_image_height(png, info);

    if (depth == 16 && !(colour == PNG_COLOR_TYPE_GRAY && !has_trns)) png_set_scale_16(png);
    switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (has_trns) {
            png_set_tRNS_to_alpha(png);
            layout.mode = Mode::LA;
        } else if (depth == 16) {
            if (std::endian::native == std::endian::little) png_set_swap(png);
            layout.mode = Mode::I16;
        } else {
            layout.mode = depth == 1 ? Mode::One : Mode::L;
        }
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: layout.mode = Mode::LA; break;
    case PNG_COLOR_TYPE_PALETTE:
        if (depth < 8) png_set_packing(png);
        layout.mode = Mode::P;
        break;
    case PNG_COLOR_TYPE_RGB:
        if (has_trns) png_set_tRNS_to_alpha(png);
        layout.mode = has_trns ? Mode::RGBA : Mode::RGB;
        break;
    default: layout.mode = Mode::RGBA; break;
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool read_rows(ReadState& state, png_bytepp rows) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_read_image(state.png, rows);
    return true;
}

bool read_tail(ReadState& state) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_read_end(state.png, state.info);
    return true;
}

[[noreturn]] void fail(const ReadState& state) { throw Error("PNG: " + state.error); }

// Destroys libpng's structures however decoding ends. Given where the image
// data lies, libpng reads only the chunks around it, and the data itself is
// read directly by decode() or not at all by header().
class Decoder {
public:
    Decoder(std::span<const std::uint8_t> bytes, const Limits& limits,
            std::optional<DirectImageData> direct = std::nullopt)
        : direct_(direct), limits_(limits) {
        state_.data = bytes.data();
        state_.size = bytes.size();
        if (direct_) {
            state_.cut_begin = direct_->begin;
            state_.cut_end = direct_->end;
            state_.stand_in = empty_idat_chunk();
        }
        state_.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state_, on_error, on_warning,
                                              nullptr, capped_malloc, capped_free);
        if (state_.png) state_.info = png_create_info_struct(state_.png);
        if (!state_.info) {
            png_destroy_read_struct(&state_.png, nullptr, nullptr);
            throw Error("PNG: out of memory");
        }
        png_set_read_fn(state_.png, &state_, on_read);
        static constexpr png_byte kTextChunks[] = "tEXt\0zTXt\0iTXt";
        png_set_keep_unknown_chunks(state_.png, PNG_HANDLE_CHUNK_ALWAYS, kTextChunks, 3);
        png_set_read_user_chunk_fn(state_.png, &state_, on_text_chunk);
        const std::uint64_t side = std::min<std::uint64_t>(limits_.max_pixels, PNG_UINT_31_MAX);
        png_set_user_limits(state_.png, png_uint_32(side), png_uint_32(side));
        png_set_chunk_malloc_max(state_.png, kMaxChunkBytes);
        png_set_chunk_cache_max(state_.png, kMaxAncillaryChunks);
    }
    ~Decoder() { png_destroy_read_struct(&state_.png, &state_.info, nullptr); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Nullopt when the image data could not be read directly.
    std::optional<RasterImage> decode() {
        const Layout layout = read_layout();
        RasterImage image(layout.mode, int(layout.width), int(layout.height), RasterImage::Fill::Uninitialized);
        if (png_get_rowbytes(state_.png, state_.info) != image.row_bytes())
            throw Error("PNG: unexpected row layout for mode " + std::string(image.mode_name()));

        if (direct_) {
            if (!read_direct_image_data({state_.data, state_.size}, *direct_, image)) return std::nullopt;
        } else {
            std::vector<png_bytep> rows(layout.height);
            for (png_uint_32 y = 0; y < layout.height; ++y) rows[y] = image.mutable_row(int(y));
            if (!read_rows(state_, rows.data())) fail(state_);
        }
        // Every row is in: a damaged or missing tail (IEND, late chunks) costs
        // only what it would have held.
        read_tail(state_);

        if (layout.mode == Mode::P) read_palette(image);
        read_metadata(image.info());
        return upright_by_exif(std::move(image));
    }

    // What decode() gives but the pixels, from the chunks around the image data.
    FrameHeader header() {
        const Layout layout = read_layout();
        read_tail(state_);
        FrameHeader header{layout.mode, {int(layout.width), int(layout.height)}, {}};
        if (layout.mode == Mode::P) read_transparency(header.info);
        read_metadata(header.info);
        return upright_by_exif(std::move(header));
    }

private:
    Layout read_layout() {
        Layout layout;
        if (!read_header(state_, layout)) fail(state_);
        checked_image_bytes(layout.width, layout.height, traits(layout.mode).bytes_per_pixel, "PNG image", limits_);
        return layout;
    }

    int palette_count() {
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(state_.png, state_.info, &colours, &count);
        return count;
    }

    void read_palette(RasterImage& image) {
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(state_.png, state_.info, &colours, &count);
        std::vector<std::uint8_t> palette;
        palette.reserve(std::size_t(count) * 3);
        for (int i = 0; i < count; ++i) palette.insert(palette.end(), {colours[i].red, colours[i].green, colours[i].blue});
        image.set_palette(std::move(palette));
        read_transparency(image.info());
    }

    void read_transparency(InfoMap& info) {
        const int count = palette_count();
        png_bytep alphas = nullptr;
        int alpha_count = 0;
        if (png_get_tRNS(state_.png, state_.info, &alphas, &alpha_count, nullptr) && alpha_count > 0)
            info["transparency"] = palette_transparency(alphas, std::min(alpha_count, count), count);
    }

    // One fully transparent entry among opaque ones is stored as its index (as
    // GIF has it); any other tRNS as Bytes of one alpha per palette entry,
    // entries past the chunk's end being opaque (255).
    static InfoValue palette_transparency(const png_byte* alphas, int alpha_count, int palette_count) {
        int transparent = -1;
        bool single = true;
        for (int i = 0; i < alpha_count && single; ++i) {
            if (alphas[i] == 255) continue;
            if (alphas[i] != 0 || transparent >= 0) single = false;
            transparent = i;
        }
        if (single && transparent >= 0) return std::int64_t{transparent};
        Bytes per_entry(std::size_t(palette_count), 255);
        std::memcpy(per_entry.data(), alphas, std::size_t(alpha_count));
        return per_entry;
    }

    void read_metadata(InfoMap& info) {
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        if (png_get_pHYs(state_.png, state_.info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x > 0 && y > 0)
            info["dpi"] = NumberPair{dpi_from_ppm(x), dpi_from_ppm(y)};

        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profile_size = 0;
        if (png_get_iCCP(state_.png, state_.info, &name, &compression, &profile, &profile_size) && profile_size > 0)
            info["icc_profile"] = Bytes(profile, profile + profile_size);

        png_bytep exif = nullptr;
        png_uint_32 exif_size = 0;
        if (png_get_eXIf_1(state_.png, state_.info, &exif_size, &exif) && exif_size > 0)
            info["exif"] = exif::with_header({exif, exif_size});
        else if (auto legacy = exif_from_text())
            info["exif"] = exif::with_header(*legacy);
        for (auto& [key, value] : state_.texts.entries) info.insert_or_assign(key, value);
    }

    // EXIF as older writers kept it, in a text chunk of hexadecimal digits.
    std::optional<Bytes> exif_from_text() const {
        return state_.texts.raw_exif ? decode_raw_profile(*state_.texts.raw_exif) : std::nullopt;
    }

    // Pixels per metre to dots per inch, to 4 decimals (2834 gives 71.9836).
    static double dpi_from_ppm(png_uint_32 ppm) { return std::nearbyint(double(ppm) * 0.0254 * 1e4) / 1e4; }

    std::optional<DirectImageData> direct_;
    const Limits& limits_;
    ReadState state_;
};

class PngReader : public FrameReader {
public:
    PngReader(FileBytes bytes, const Limits& limits) : bytes_(std::move(bytes)), limits_(limits) {}

    RasterImage read_frame(int n) override {
        check_frame(n);
        if (const auto direct = find_direct_image_data(*bytes_))
            if (auto image = Decoder(*bytes_, limits_, direct).decode()) return std::move(*image);
        return *Decoder(*bytes_, limits_).decode();
    }

    FrameHeader read_header(int n) override {
        check_frame(n);
        FileWindow file(*bytes_);
        const std::optional<ChunkList> chunks = find_image_data(file);
        return Decoder(*bytes_, limits_, chunks ? std::optional(chunks->image_data) : std::nullopt).header();
    }

private:
    static void check_frame(int n) {
        if (n != 0) throw EndOfFrames("PNG: frame " + std::to_string(n) + " does not exist; the file has 1 frame");
    }

    FileBytes bytes_;
    Limits limits_;
};

}  // namespace

std::unique_ptr<FrameReader> open(FileBytes bytes, const Limits& limits) {
    return std::make_unique<PngReader>(std::move(bytes), limits);
}

}  // namespace imaging::png
