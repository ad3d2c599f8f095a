// Writing GIF through giflib: one frame or an animation, with RGB and RGBA
// quantised by libimagequant, frame by frame.
#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/codecs/animation.h"
#include "imaging/codecs/codec.h"
#include "imaging/codecs/gif/gif_internal.h"
#include "imaging/codecs/stored_form.h"
#include "imaging/error.h"

namespace imaging::gif {

namespace {

constexpr int kMaxGifSide = 65535;

// Indices of one frame with their colour table.
struct IndexedPicture {
    std::vector<std::uint8_t> rgb;            // the colour table, triples
    std::optional<int> transparent;
    std::array<std::uint8_t, 256> lookup{};   // index written for each source value
    std::vector<std::uint8_t> quantised;      // the indices of an RGB/RGBA source, row-packed
};

std::array<std::uint8_t, 256> identity_lookup() {
    std::array<std::uint8_t, 256> lookup{};
    for (int i = 0; i < 256; ++i) lookup[std::size_t(i)] = std::uint8_t(i);
    return lookup;
}

// Every index whose alpha is below half becomes the one transparent index.
void merge_transparent(IndexedPicture& picture, const std::vector<bool>& clear) {
    for (std::size_t i = 0; i < clear.size(); ++i) {
        if (!clear[i]) continue;
        if (!picture.transparent) picture.transparent = int(i);
        picture.lookup[i] = std::uint8_t(*picture.transparent);
    }
}

IndexedPicture palette_picture(const RasterImage& image) {
    IndexedPicture picture;
    picture.lookup = identity_lookup();
    picture.rgb.assign(image.palette().begin(), image.palette().begin() + 3 * std::min(256, image.palette_size()));
    if (picture.rgb.empty()) picture.rgb.assign(3, 0);
    const InfoValue* transparency = transparency_of(image.info());
    if (!transparency) return picture;
    std::vector<bool> clear(256, false);
    if (const auto* index = value_as<std::int64_t>(transparency)) {
        if (*index >= 0 && *index < 256) clear[std::size_t(*index)] = true;
    } else if (const auto* alphas = value_as<Bytes>(transparency)) {
        for (std::size_t i = 0; i < alphas->size() && i < 256; ++i) clear[i] = (*alphas)[i] < 128;
    }
    merge_transparent(picture, clear);
    return picture;
}

template <typename T, void (*Destroy)(T*)>
struct LiqDeleter {
    void operator()(T* p) const { Destroy(p); }
};
template <typename T, void (*Destroy)(T*)>
using LiqPtr = std::unique_ptr<T, LiqDeleter<T, Destroy>>;

// liq reads the picture row by row as RGBA; alpha is cut at half, as GIF can hold
// only fully transparent pixels.
void liq_row(liq_color row_out[], int row, int width, void* user) {
    const auto& image = *static_cast<const RasterImage*>(user);
    const std::uint8_t* in = image.const_row(row);
    const bool alpha = image.mode() == Mode::RGBA;
    const int step = alpha ? 4 : 3;
    for (int x = 0; x < width; ++x, in += step) {
        if (alpha && in[3] < 128)
            row_out[x] = liq_color{0, 0, 0, 0};
        else
            row_out[x] = liq_color{in[0], in[1], in[2], 255};
    }
}

IndexedPicture quantised_picture(const RasterImage& image) {
    const LiqPtr<liq_attr, liq_attr_destroy> attr(liq_attr_create());
    if (!attr) throw Error("GIF: cannot start the colour quantiser");
    liq_set_speed(attr.get(), 4);
    const LiqPtr<liq_image, liq_image_destroy> source(liq_image_create_custom(
        attr.get(), liq_row, const_cast<RasterImage*>(&image), image.width(), image.height(), 0.0));
    if (!source) throw Error("GIF: the colour quantiser cannot take an image of this size");
    liq_result* raw_result = nullptr;
    if (liq_image_quantize(source.get(), attr.get(), &raw_result) != LIQ_OK)
        throw Error("GIF: colour quantisation failed");
    const LiqPtr<liq_result, liq_result_destroy> result(raw_result);
    liq_set_dithering_level(result.get(), 1.0f);

    IndexedPicture picture;
    picture.lookup = identity_lookup();
    picture.quantised.resize(std::size_t(image.width()) * std::size_t(image.height()));
    if (liq_write_remapped_image(result.get(), source.get(), picture.quantised.data(), picture.quantised.size()) != LIQ_OK)
        throw Error("GIF: colour quantisation failed");
    const liq_palette* palette = liq_get_palette(result.get());
    std::vector<bool> clear(palette->count, false);
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        picture.rgb.insert(picture.rgb.end(), {c.r, c.g, c.b});
        clear[i] = c.a < 128;
    }
    merge_transparent(picture, clear);
    return picture;
}

IndexedPicture indexed_picture(const RasterImage& image) {
    IndexedPicture picture;
    switch (image.mode()) {
        case Mode::P: return palette_picture(image);
        case Mode::RGB: case Mode::RGBA: return quantised_picture(image);
        case Mode::L:
            picture.lookup = identity_lookup();
            for (int i = 0; i < 256; ++i) picture.rgb.insert(picture.rgb.end(), 3, std::uint8_t(i));
            return picture;
        case Mode::One:
            picture.rgb = {0, 0, 0, 255, 255, 255};
            picture.lookup[255] = 1;
            return picture;
        default: throw Error("cannot write mode " + std::string(image.mode_name()) + " as GIF");
    }
}

// What giflib writes into. An exception must not pass through giflib (its
// caller's colour table and giflib's own state would leak): a failed append
// is kept here, giflib sees a short write, and the writer throws it.
struct GifOutput {
    std::vector<std::uint8_t>& bytes;
    std::exception_ptr failure = nullptr;
};

int write_memory(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<GifOutput*>(gif->UserData);
    try {
        out->bytes.insert(out->bytes.end(), data, data + count);
        return count;
    } catch (...) {
        if (!out->failure) out->failure = std::current_exception();
        return 0;
    }
}

// The colour table as giflib wants it: a power of two of at least two entries.
using ColourMap = std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)>;

ColourMap make_colour_map(const std::vector<std::uint8_t>& rgb) {
    const int colours = int(rgb.size() / 3);
    int size = 2;
    while (size < colours) size *= 2;
    std::vector<GifColorType> entries(std::size_t(size), GifColorType{0, 0, 0});
    for (int i = 0; i < colours; ++i)
        entries[std::size_t(i)] = {rgb[std::size_t(i) * 3], rgb[std::size_t(i) * 3 + 1], rgb[std::size_t(i) * 3 + 2]};
    ColourMap map(GifMakeMapObject(size, entries.data()), &GifFreeMapObject);
    if (!map) throw Error("GIF: out of memory for the colour table");
    return map;
}

class GifWriter {
public:
    explicit GifWriter(std::vector<std::uint8_t>& out) : output_{out} {
        int error = 0;
        gif_ = EGifOpen(&output_, write_memory, &error);
        if (!gif_) fail(error);
    }
    ~GifWriter() {
        int error = 0;
        if (gif_) EGifCloseFile(gif_, &error);
    }
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    GifFileType* get() const { return gif_; }
    void check(int result) const {
        if (result == GIF_ERROR) fail(gif_->Error);
    }
    void close() {
        int error = 0;
        GifFileType* gif = std::exchange(gif_, nullptr);
        if (EGifCloseFile(gif, &error) == GIF_ERROR) fail(error);
    }

private:
    [[noreturn]] void fail(int error) const {
        if (output_.failure) std::rethrow_exception(output_.failure);
        const char* text = GifErrorString(error);
        throw Error(std::string("GIF: cannot encode: ") + (text ? text : "unknown error"));
    }
    GifOutput output_;
    GifFileType* gif_ = nullptr;
};

// Writes the frames after the logical screen: frame 0 with the screen's
// colour table, every later one with its own where that differs.
class FrameWriter {
public:
    FrameWriter(std::vector<std::uint8_t>& out, const RasterImage& first, const IndexedPicture& picture,
                bool animated)
        : gif_(out), width_(first.width()), height_(first.height()), screen_table_(picture.rgb) {
        // Extensions need GIF89a.
        EGifSetGifVersion(gif_.get(), animated || picture.transparent.has_value());
        const ColourMap map = make_colour_map(picture.rgb);
        gif_.check(EGifPutScreenDesc(gif_.get(), width_, height_, 8, 0, map.get()));
    }

    // The NETSCAPE2.0 block: how often the animation repeats (0: for ever).
    void put_loop(int loop) {
        static constexpr GifByteType kApplication[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        const GifByteType count[] = {1, GifByteType(loop & 0xff), GifByteType(loop >> 8 & 0xff)};
        gif_.check(EGifPutExtensionLeader(gif_.get(), APPLICATION_EXT_FUNC_CODE));
        gif_.check(EGifPutExtensionBlock(gif_.get(), sizeof kApplication, kApplication));
        gif_.check(EGifPutExtensionBlock(gif_.get(), sizeof count, count));
        gif_.check(EGifPutExtensionTrailer(gif_.get()));
    }

    // One frame over the whole screen; with a control block when it has a
    // delay or a disposal to say, or a transparent index.
    void put_frame(const RasterImage& image, const IndexedPicture& picture, std::optional<int> delay_cs, int disposal) {
        check_frame_size("GIF", frames_, image, width_, height_);
        if (picture.transparent || delay_cs || disposal != DISPOSAL_UNSPECIFIED) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = disposal;
            gcb.DelayTime = delay_cs.value_or(0);
            gcb.TransparentColor = picture.transparent.value_or(NO_TRANSPARENT_COLOR);
            GifByteType extension[4];
            const std::size_t length = EGifGCBToExtension(&gcb, extension);
            gif_.check(EGifPutExtension(gif_.get(), GRAPHICS_EXT_FUNC_CODE, int(length), extension));
        }
        const ColourMap map =
            picture.rgb == screen_table_ ? ColourMap(nullptr, &GifFreeMapObject) : make_colour_map(picture.rgb);
        gif_.check(EGifPutImageDesc(gif_.get(), 0, 0, width_, height_, false, map.get()));
        std::vector<GifPixelType> line(static_cast<std::size_t>(width_));
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t* in = picture.quantised.empty()
                                         ? image.const_row(y)
                                         : picture.quantised.data() + std::size_t(y) * std::size_t(width_);
            for (std::size_t x = 0; x < line.size(); ++x) line[x] = picture.lookup[in[x]];
            gif_.check(EGifPutLine(gif_.get(), line.data(), width_));
        }
        ++frames_;
    }

    void close() { gif_.close(); }

private:
    GifWriter gif_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> screen_table_;
    int frames_ = 0;
};

RasterImage stored_frame(const RasterImage& given) {
    RasterImage image = stored_form(given, gif_codec());
    if (image.width() > kMaxGifSide || image.height() > kMaxGifSide)
        throw Error("image of " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
                    " pixels is too large for a GIF file (65535 x 65535 at most)");
    return image;
}

// A frame's "duration" in the hundredths of a second GIF counts in.
std::optional<int> delay_of(const RasterImage& image) {
    const auto found = image.info().find("duration");
    const std::int64_t* ms = found == image.info().end() ? nullptr : std::get_if<std::int64_t>(&found->second);
    if (!ms) return std::nullopt;
    return int(std::clamp<std::int64_t>((*ms + 5) / 10, 0, 65535));
}

}  // namespace

// One frame: "P" as it is with its transparency, "L" and "1" with grey
// palettes, "RGB" and "RGBA" quantised and dithered (alpha below 128 becomes the
// transparent index). GIF holds no resolution: "dpi" is not written.
std::vector<std::uint8_t> encode(const RasterImage& given, const SaveOptions&) {
    const RasterImage image = stored_frame(given);
    const IndexedPicture picture = indexed_picture(image);
    std::vector<std::uint8_t> out;
    FrameWriter gif(out, image, picture, false);
    gif.put_frame(image, picture, std::nullopt, DISPOSAL_UNSPECIFIED);
    gif.close();
    return out;
}

// Every frame covers the screen and is cleared after it is shown, so that
// each is drawn on a transparent screen and reads back as it was given; each
// has the palette it needs (quantised per frame for colour), its delay, and
// the first frame's loop count (plays_of).
void encode_frames(FrameSequence& frames, ByteSink& sink) {
    std::optional<FrameToWrite> frame = frames.next();
    if (!frame) throw Error("GIF: there is no frame to write");
    std::vector<std::uint8_t> out;
    RasterImage image = stored_frame(frame->image);
    IndexedPicture picture = indexed_picture(image);
    FrameWriter gif(out, image, picture, true);
    // NETSCAPE2.0 counts the repeats after the first play.
    if (const std::int64_t plays = plays_of(image); plays != 1)
        gif.put_loop(int(std::clamp<std::int64_t>(plays == 0 ? 0 : plays - 1, 0, 65535)));
    for (;;) {
        gif.put_frame(image, picture, delay_of(image), DISPOSE_BACKGROUND);
        // What giflib wrote goes on frame by frame; giflib itself writes to memory.
        sink.append(out);
        out.clear();
        frame = frames.next();
        if (!frame) break;
        image = stored_frame(frame->image);
        picture = indexed_picture(image);
    }
    gif.close();
    sink.append(out);
}

}  // namespace imaging::gif
