// GIF through giflib, whose records we read and whose LZW data we decode
// ourselves (gif_lzw): frames composited on the logical screen as an animation
// shows them; writing one frame, with RGB and RGBA quantised by libimagequant.
//
// Frame n is the picture the animation shows at frame n: every frame up to n
// drawn on a screen that starts transparent, with each frame's disposal
// applied (keep, restore to transparent, restore to the previous picture).
// It is "P" with the file's colour table while every frame drawn so far shares
// one table and the composite can name its transparent pixels by one index
// (the frames' transparent index, or an entry added after the table when it has
// room); otherwise it is "RGBA". Frame 0 of a simple GIF is thus "P" with its
// palette and "transparency". Indices past the colour table draw opaque black.
#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "imaging/codecs/file_window.h"
#include "imaging/codecs/gif/gif_lzw.h"
#include "imaging/codecs/stored_form.h"
#include "imaging/error.h"

namespace imaging {

namespace {

constexpr int kMaxGifSide = 65535;

bool sniff_gif(std::span<const std::uint8_t> head) {
    return head.size() >= 6 && (std::memcmp(head.data(), "GIF87a", 6) == 0 || std::memcmp(head.data(), "GIF89a", 6) == 0);
}

// ---- reading ---------------------------------------------------------------

// The file, read as if it ended in a block terminator and the trailer: giflib
// reads on past a frame's last pixel to its terminator, so a file cut just
// after its last complete frame still ends cleanly. Reads that reach into
// this ending mean the file itself was too short.
constexpr std::array<GifByteType, 2> kEnding{0x00, 0x3B};

constexpr std::size_t kImageDescriptorBytes = 9;  // after the separator: position, size, flags

// The bytes of the colour table that a screen's or an image's flags announce.
std::size_t colour_table_bytes(std::uint8_t flags) {
    return (flags & 0x80) ? std::size_t(3) << ((flags & 7) + 1) : std::size_t(0);
}

struct FileInput {
    FileWindow file;
    std::size_t position = 0;
    // giflib refuses LZW code sizes above 8, which only its own decoder could
    // not handle; ours reads them, so giflib is shown 8 at this offset.
    std::optional<std::size_t> code_size_at = std::nullopt;
    bool past_end() const { return position > file.size(); }
};

int read_file(GifFileType* gif, GifByteType* out, int count) {
    auto* in = static_cast<FileInput*>(gif->UserData);
    const std::size_t size = in->file.size();
    const std::size_t wanted = std::size_t(std::max(count, 0));
    std::size_t n = 0;
    while (n < wanted && in->position < size) {
        const std::span<const std::uint8_t> piece = in->file.at(in->position, wanted - n);
        if (piece.empty()) break;
        std::memcpy(out + n, piece.data(), piece.size());
        if (in->code_size_at && *in->code_size_at >= in->position && *in->code_size_at - in->position < piece.size()) {
            GifByteType& code_size = out[n + (*in->code_size_at - in->position)];
            code_size = std::min<GifByteType>(code_size, 8);
        }
        in->position += piece.size();
        n += piece.size();
    }
    if (in->position < size) return int(n);  // a read of the file failed
    for (; n < wanted && in->position < size + kEnding.size(); ++n, ++in->position) out[n] = kEnding[in->position - size];
    return int(n);
}

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};

// One pass over the file's records, frame after frame.
class GifStream {
public:
    explicit GifStream(const FileBytes& bytes) : input_{FileWindow(*bytes)} {
        int error = 0;
        gif_ = DGifOpen(&input_, read_file, &error);
        if (!gif_) fail(error);
    }
    ~GifStream() {
        int error = 0;
        DGifCloseFile(gif_, &error);
    }
    GifStream(const GifStream&) = delete;
    GifStream& operator=(const GifStream&) = delete;

    [[noreturn]] void fail(int error) const {
        // Reads fail only at the end of the file; giflib's other uses of this code say nothing true.
        if (input_.past_end())
            throw Error("GIF: file is truncated at byte " + std::to_string(input_.file.size()));
        const char* text = GifErrorString(error);
        throw Error(std::string("GIF: ") + (text ? text : "unreadable data"));
    }
    void check(int result) const {
        if (result == GIF_ERROR) fail(gif_->Error);
    }

    GifFileType* operator->() const { return gif_; }
    GifFileType* get() const { return gif_; }

    // Reads an image descriptor (the image separator already read) and the
    // LZW minimum code size after it, which lzw_code_size() then gives.
    void read_image_desc() {
        FileWindow& file = input_.file;
        const std::size_t flags_at = input_.position + kImageDescriptorBytes - 1;
        const std::size_t table = flags_at < file.size() ? colour_table_bytes(file.byte(flags_at)) : 0;
        const std::size_t code_size_at = input_.position + kImageDescriptorBytes + table;
        lzw_code_size_ = code_size_at < file.size() ? file.byte(code_size_at) : 0;
        input_.code_size_at = code_size_at;
        check(DGifGetImageDesc(gif_));
        if (lzw_code_size_ > kLargestLzwCodeSize)
            throw Error("GIF: an image has an LZW minimum code size of " + std::to_string(lzw_code_size_) +
                        "; the largest that codes of 12 bits allow is " + std::to_string(kLargestLzwCodeSize));
    }
    int lzw_code_size() const { return lzw_code_size_; }

private:
    FileInput input_;
    GifFileType* gif_ = nullptr;
    int lzw_code_size_ = 0;
};

// An image's data sub-blocks through giflib, for our own LZW decoder.
class ImageBlocks : public LzwBlocks {
public:
    explicit ImageBlocks(GifStream& gif) : gif_(gif) {
        GifByteType* block = nullptr;
        int shown_code_size = 0;
        gif_.check(DGifGetCode(gif_.get(), &shown_code_size, &block));
        pending_ = take(block);
    }

    int code_size() const { return gif_.lzw_code_size(); }

    std::span<const std::uint8_t> next() override {
        if (pending_) return *std::exchange(pending_, std::nullopt);
        if (ended_) return {};
        GifByteType* block = nullptr;
        gif_.check(DGifGetCodeNext(gif_.get(), &block));
        return take(block);
    }

    // Reads past what the picture needed, up to the terminator, so the next record can be read.
    void skip_rest() {
        pending_.reset();
        while (!next().empty()) {
        }
    }

private:
    std::span<const std::uint8_t> take(const GifByteType* block) {
        ended_ = block == nullptr;
        return block ? std::span<const std::uint8_t>(block + 1, block[0]) : std::span<const std::uint8_t>();
    }

    GifStream& gif_;
    std::optional<std::span<const std::uint8_t>> pending_;
    bool ended_ = false;
};

// What the records before an image say about it.
struct FrameControl {
    int disposal = DISPOSAL_UNSPECIFIED;
    std::optional<int> delay_ms;
    std::optional<int> transparent;
};

std::vector<std::uint8_t> colour_table(const ColorMapObject* map) {
    std::vector<std::uint8_t> rgb;
    if (!map) return rgb;
    rgb.reserve(std::size_t(map->ColorCount) * 3);
    for (int i = 0; i < map->ColorCount; ++i)
        rgb.insert(rgb.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    return rgb;
}

// A frame without any colour table shows its indices as greys, 0 black to 255 white.
std::vector<std::uint8_t> grey_ramp() {
    std::vector<std::uint8_t> rgb(256 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i / 3);
    return rgb;
}

// Whether the animation's picture so far is told with one colour table, and
// how: the rules of the canvas below that need no pixels, which a walk over
// the headers follows alone.
struct ScreenPalette {
    std::vector<std::uint8_t> table;
    std::optional<int> transparent;
    bool added_transparent_entry = false;
    bool rgba = false;

    // Transparent pixels need an index; one past the colour table serves when
    // it has room. False when there is none: the picture must become RGBA.
    bool make_transparent_index() {
        if (transparent || rgba) return true;
        if (table.size() / 3 >= 256) return false;
        transparent = int(table.size() / 3);
        added_transparent_entry = true;
        return true;
    }

    // Whether a frame with this table and transparent index is drawn as
    // indices: it must use the same table and draw no opaque pixel on the
    // index that stands for transparency. Nullopt where only its pixels tell.
    std::optional<bool> keeps_indices(const std::vector<std::uint8_t>& frame_table,
                                      std::optional<int> frame_transparent) const {
        if (frame_table != table) return false;
        if (!transparent || (frame_transparent && *frame_transparent == *transparent)) return true;
        return std::nullopt;
    }
};

// A first frame at `rect` that is the whole screen exactly is decoded straight
// into the canvas, with nothing to clear first.
bool takes_whole_screen(const Rect& rect, int width, int height) {
    return rect.left == 0 && rect.top == 0 && rect.width == width && rect.height == height;
}

// A first frame that covers the screen is drawn whole: its transparent pixels
// hold the index that stands for transparency.
bool covers_screen(const Rect& rect, int width, int height) {
    return rect.left == 0 && rect.top == 0 && rect.width >= width && rect.height >= height;
}

// The animation's picture so far: palette indices while the picture can be
// told with one colour table, RGBA from the first frame that needs more. Its
// buffers are written by the frames, never cleared first, except where the
// first frame leaves part of the screen transparent.
class Canvas {
public:
    void start(int width, int height) {
        width_ = width;
        height_ = height;
        indices_ = RasterImage(Mode::P, width, height, RasterImage::Fill::Uninitialized, RasterImage::Rows::Packed);
    }

    bool takes_whole_screen(const Rect& rect) const { return imaging::takes_whole_screen(rect, width_, height_); }
    // The packed rows a frame that takes the whole screen is decoded into.
    std::uint8_t* first_frame_pixels() { return indices_.mutable_row(0); }

    // The first frame, already decoded into the canvas by first_frame_pixels.
    void took_whole_screen(const std::vector<std::uint8_t>& table, std::optional<int> transparent) {
        palette_.table = table;
        palette_.transparent = transparent;
    }

    // Draws one frame's indices (rows top to bottom, `rect.width` apart) at its place.
    void draw(const std::uint8_t* frame, const Rect& rect, const std::vector<std::uint8_t>& table,
              std::optional<int> transparent, bool first) {
        const bool whole = first && covers_screen(rect, width_, height_);
        if (first) {
            palette_.table = table;
            palette_.transparent = transparent;
            if (!whole) clear_screen();
        }
        if (indexed() && !draws_indexed(frame, rect, table, transparent)) to_rgba();
        if (whole) transparent.reset();
        const int colours = int(table.size() / 3);
        // Frames may reach past the screen (never before it: positions are unsigned).
        for (int y = 0; y < rect.height && rect.top + y < height_; ++y) {
            const std::uint8_t* src = frame + std::size_t(y) * std::size_t(rect.width);
            const int x_end = std::min(rect.width, width_ - rect.left);
            if (indexed()) {
                std::uint8_t* out = indices_.mutable_row(rect.top + y) + rect.left;
                for (int x = 0; x < x_end; ++x)
                    if (!transparent || src[x] != *transparent) out[x] = src[x];
                continue;
            }
            std::uint8_t* out = rgba_.mutable_row(rect.top + y) + std::size_t(rect.left) * 4;
            for (int x = 0; x < x_end; ++x) {
                const int index = src[x];
                if (transparent && index == *transparent) continue;
                if (index < colours) std::memcpy(out + 4 * x, &table[std::size_t(index) * 3], 3);
                else std::memset(out + 4 * x, 0, 3);
                out[4 * x + 3] = 255;
            }
        }
    }

    // Pixels of a rectangle, saved before a frame that restores them afterwards.
    struct Saved {
        bool indexed = true;
        std::vector<std::uint8_t> bytes;
    };
    Saved save(const Rect& r) const {
        Saved saved{indexed(), {}};
        const RasterImage& from = indexed() ? indices_ : rgba_;
        for_rows(r, [&](int y, int x0, int n) {
            const std::uint8_t* row = from.const_row(y) + std::size_t(x0) * std::size_t(from.bytes_per_pixel());
            saved.bytes.insert(saved.bytes.end(), row, row + std::size_t(n) * std::size_t(from.bytes_per_pixel()));
        });
        return saved;
    }
    void restore(const Rect& r, const Saved& saved) {
        std::size_t done = 0;
        for_rows(r, [&](int y, int x0, int n) {
            const std::uint8_t* in = saved.bytes.data() + done;
            if (indexed()) {
                std::memcpy(indices_.mutable_row(y) + x0, in, std::size_t(n));
            } else if (saved.indexed) {  // saved before the canvas turned RGBA
                std::uint8_t* out = rgba_.mutable_row(y) + std::size_t(x0) * 4;
                for (int x = 0; x < n; ++x) rgba_of(in[x], out + 4 * x);
            } else {
                std::memcpy(rgba_.mutable_row(y) + std::size_t(x0) * 4, in, std::size_t(n) * 4);
            }
            done += std::size_t(n) * (saved.indexed ? 1 : 4);
        });
    }
    void clear(const Rect& r) {
        need_transparent_index();
        for_rows(r, [&](int y, int x0, int n) {
            if (indexed()) std::memset(indices_.mutable_row(y) + x0, palette_.transparent.value_or(0), std::size_t(n));
            else std::memset(rgba_.mutable_row(y) + std::size_t(x0) * 4, 0, std::size_t(n) * 4);
        });
    }

    // Shares the canvas's pixels until the next frame draws on it.
    RasterImage picture() const {
        if (!indexed()) return rgba_;
        RasterImage image = indices_;
        image.set_palette(picture_palette(palette_));
        image.info() = picture_info(palette_);
        return image;
    }

    // The palette and the info of an indexed picture with `palette`.
    static std::vector<std::uint8_t> picture_palette(const ScreenPalette& palette) {
        std::vector<std::uint8_t> rgb = palette.table;
        if (palette.added_transparent_entry) rgb.resize(rgb.size() + 3, 0);
        return rgb;
    }
    static InfoMap picture_info(const ScreenPalette& palette) {
        InfoMap info;
        if (!palette.rgba && palette.transparent) info["transparency"] = std::int64_t{*palette.transparent};
        return info;
    }

private:
    bool indexed() const { return rgba_.empty(); }

    // Before a first frame that leaves part of the screen uncovered.
    void clear_screen() {
        if (!palette_.make_transparent_index()) {  // no index left for transparency
            checked_image_bytes(width_, height_, 5, "GIF animation in full colour");
            indices_ = RasterImage();
            rgba_ = RasterImage(Mode::RGBA, width_, height_, RasterImage::Fill::Zero);
            palette_.rgba = true;
            return;
        }
        fill_indices(std::uint8_t(*palette_.transparent));
    }

    bool draws_indexed(const std::uint8_t* frame, const Rect& rect, const std::vector<std::uint8_t>& table,
                       std::optional<int> transparent) const {
        if (const std::optional<bool> keeps = palette_.keeps_indices(table, transparent)) return *keeps;
        const int stands_for_transparency = *palette_.transparent;
        const std::size_t count = std::size_t(rect.width) * std::size_t(rect.height);
        for (std::size_t i = 0; i < count; ++i)
            if (frame[i] == stands_for_transparency && (!transparent || frame[i] != *transparent)) return false;
        return true;
    }

    void rgba_of(std::uint8_t index, std::uint8_t* out) const {
        const std::vector<std::uint8_t>& table = palette_.table;
        if (palette_.transparent && index == *palette_.transparent) {
            std::memset(out, 0, 4);
            return;
        }
        if (std::size_t(index) * 3 < table.size()) std::memcpy(out, &table[std::size_t(index) * 3], 3);
        else std::memset(out, 0, 3);
        out[3] = 255;
    }

    // From here on the picture is RGBA; the indices are given up.
    void to_rgba() {
        checked_image_bytes(width_, height_, 5, "GIF animation in full colour");
        rgba_ = RasterImage(Mode::RGBA, width_, height_, RasterImage::Fill::Uninitialized);
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t* in = indices_.const_row(y);
            std::uint8_t* out = rgba_.mutable_row(y);
            for (int x = 0; x < width_; ++x) rgba_of(in[x], out + 4 * x);
        }
        indices_ = RasterImage();
        palette_.rgba = true;
    }

    void fill_indices(std::uint8_t index) {
        for (int y = 0; y < height_; ++y) std::memset(indices_.mutable_row(y), index, indices_.row_bytes());
    }

    void need_transparent_index() {
        if (!palette_.make_transparent_index()) to_rgba();
    }
    // Calls f(row, first column, columns) for the rectangle's part on the screen.
    template <typename F>
    void for_rows(const Rect& r, F&& f) const {
        const int x1 = std::min(width_, r.left + r.width);
        const int y1 = std::min(height_, r.top + r.height);
        if (r.left >= x1) return;
        for (int y = r.top; y < y1; ++y) f(y, r.left, x1 - r.left);
    }

    int width_ = 0, height_ = 0;
    RasterImage indices_;
    RasterImage rgba_;
    ScreenPalette palette_;
};

// The screen and the images of a file, found by walking its blocks without
// decoding any: a count for thousands of frames costs next to nothing.
struct BlockWalk {
    int screen_width = 0, screen_height = 0;
    int images = 0;  // complete images before the trailer or the first damaged block
    Rect first;
};

BlockWalk walk_blocks(FileWindow& file) {
    constexpr std::size_t kHeader = 13;  // signature and logical screen descriptor
    BlockWalk walk;
    const std::span<const std::uint8_t> header = file.at(0, kHeader);
    if (header.size() < kHeader) return walk;
    walk.screen_width = load_le16(header, 6);
    walk.screen_height = load_le16(header, 8);
    std::size_t at = kHeader + colour_table_bytes(header[10]);
    // Steps over data sub-blocks up to their terminator; false when the file ends first.
    const auto skip_sub_blocks = [&] {
        while (at < file.size()) {
            const std::size_t length = file.byte(at);
            at += 1 + length;
            if (length == 0) return true;
        }
        return false;
    };
    while (at < file.size()) {
        const std::uint8_t introducer = file.byte(at++);
        if (introducer == 0x21) {  // extension: its label, then sub-blocks
            ++at;
            if (!skip_sub_blocks()) break;
        } else if (introducer == 0x2c) {  // image: descriptor, local table, code size, sub-blocks
            const std::span<const std::uint8_t> descriptor = file.at(at, kImageDescriptorBytes);
            if (descriptor.size() < kImageDescriptorBytes) break;
            if (walk.images == 0)
                walk.first = {load_le16(descriptor, 0), load_le16(descriptor, 2), load_le16(descriptor, 4),
                              load_le16(descriptor, 6)};
            at += kImageDescriptorBytes + colour_table_bytes(descriptor[8]) + 1;
            if (!skip_sub_blocks()) break;
            ++walk.images;
        } else {
            break;  // the trailer, or bytes that are not a block
        }
    }
    return walk;
}

class GifReader : public FrameReader {
public:
    explicit GifReader(FileBytes bytes) : bytes_(std::move(bytes)) { restart(); }

    int frame_count() override { return std::max(1, walk().images); }

    // Every frame is the logical screen, as the animation shows it.
    std::optional<FrameSize> frame_size(int n) override {
        if (n < 0 || n >= frame_count())
            throw EndOfFrames("GIF: frame " + std::to_string(n) + " does not exist; the file has " +
                              std::to_string(frame_count()) + (frame_count() == 1 ? " frame" : " frames"));
        const BlockWalk& w = walk();
        return FrameSize{w.screen_width > 0 ? w.screen_width : w.first.left + w.first.width,
                         w.screen_height > 0 ? w.screen_height : w.first.top + w.first.height};
    }

    RasterImage read_frame(int n) override {
        if (n < 0) throw EndOfFrames("GIF: frame " + std::to_string(n) + " does not exist");
        if (n == decoded_) return last_;
        try {
            if (n < decoded_ || !stream_) restart();
            while (decoded_ < n)
                if (!next_frame()) throw_end_of_frames(n, decoded_ + 1);
        } catch (...) {
            stream_.reset();  // start again at the next call
            decoded_ = -1;
            throw;
        }
        last_ = canvas_.picture();
        add_timing(last_.info(), control_, loop_);
        return last_;
    }

    // Frame n's header from the records up to its image, whose data is
    // skipped, not decoded; from the decoded frame where the mode depends on
    // the pixels (see ScreenPalette::keeps_indices).
    FrameHeader read_header(int n) override {
        if (n < 0) throw EndOfFrames("GIF: frame " + std::to_string(n) + " does not exist");
        if (n == decoded_) return header_of(last_);
        if (std::optional<FrameHeader> header = header_from_records(n)) return std::move(*header);
        return header_of(read_frame(n));
    }

private:
    const BlockWalk& walk() {
        if (!walk_) {
            FileWindow file(*bytes_);
            walk_ = walk_blocks(file);
        }
        return *walk_;
    }

    void restart() {
        stream_ = std::make_unique<GifStream>(bytes_);
        canvas_ = Canvas{};
        decoded_ = -1;
        loop_.reset();
        pending_disposal_ = DISPOSAL_UNSPECIFIED;
    }

    // Reads records up to the next image and draws it. False at the end of the file.
    bool next_frame() {
        FrameControl control;
        GifStream& gif = *stream_;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
                // A missing trailer after complete frames ends the animation.
                if (decoded_ >= 0) return false;
                gif.fail(gif->Error);
            }
            if (type == TERMINATE_RECORD_TYPE) {
                if (decoded_ < 0) throw Error("GIF: the file holds no image");
                return false;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                read_extension(gif, control, loop_);
            } else if (type == IMAGE_DESC_RECORD_TYPE) {
                draw_image(control);
                control_ = control;
                ++decoded_;
                return true;
            }
        }
    }

    static void read_extension(GifStream& gif, FrameControl& control, std::optional<int>& loop) {
        int code = 0;
        GifByteType* data = nullptr;
        gif.check(DGifGetExtension(gif.get(), &code, &data));
        if (data && code == GRAPHICS_EXT_FUNC_CODE) {
            GraphicsControlBlock gcb{};
            if (DGifExtensionToGCB(data[0], data + 1, &gcb) == GIF_OK) {
                control.disposal = gcb.DisposalMode;
                control.delay_ms = gcb.DelayTime * 10;
                if (gcb.TransparentColor != NO_TRANSPARENT_COLOR) control.transparent = gcb.TransparentColor;
            }
        }
        const bool looping = data && code == APPLICATION_EXT_FUNC_CODE && data[0] >= 11 &&
                             (std::memcmp(data + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(data + 1, "ANIMEXTS1.0", 11) == 0);
        while (data) {
            gif.check(DGifGetExtensionNext(gif.get(), &data));
            if (looping && data && data[0] >= 3 && data[1] == 1) loop = load_le16({data, 4}, 2);
        }
    }

    static void add_timing(InfoMap& info, const FrameControl& control, const std::optional<int>& loop) {
        if (control.delay_ms) info["duration"] = std::int64_t{*control.delay_ms};
        if (loop) info["loop"] = std::int64_t{*loop};
    }

    // The steps of next_frame and draw_image, on a ScreenPalette alone.
    std::optional<FrameHeader> header_from_records(int n) {
        GifStream gif(bytes_);
        ScreenPalette palette;
        std::optional<int> loop;
        int width = 0, height = 0;
        int pending_disposal = DISPOSAL_UNSPECIFIED;
        // A frame's step is known without pixels; false where only they tell.
        const auto draws = [&](const std::vector<std::uint8_t>& table, std::optional<int> transparent) {
            if (palette.rgba) return true;
            const std::optional<bool> keeps = palette.keeps_indices(table, transparent);
            if (keeps && !*keeps) palette.rgba = true;
            return keeps.has_value();
        };
        for (int frame = 0;; ++frame) {
            FrameControl control;
            for (GifRecordType type = UNDEFINED_RECORD_TYPE; type != IMAGE_DESC_RECORD_TYPE;) {
                if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
                    if (frame > 0) throw_end_of_frames(n, frame);
                    gif.fail(gif->Error);
                }
                if (type == TERMINATE_RECORD_TYPE) {
                    if (frame == 0) throw Error("GIF: the file holds no image");
                    throw_end_of_frames(n, frame);
                }
                if (type == EXTENSION_RECORD_TYPE) read_extension(gif, control, loop);
            }
            gif.read_image_desc();
            const GifImageDesc& desc = gif->Image;
            const Rect rect{desc.Left, desc.Top, desc.Width, desc.Height};
            checked_image_bytes(rect.width, rect.height, 1, "GIF frame " + std::to_string(frame));
            std::vector<std::uint8_t> table = colour_table(desc.ColorMap ? desc.ColorMap : gif->SColorMap);
            if (table.empty()) table = grey_ramp();
            if (frame == 0) {
                width = gif->SWidth > 0 ? gif->SWidth : rect.left + rect.width;
                height = gif->SHeight > 0 ? gif->SHeight : rect.top + rect.height;
                checked_image_bytes(width, height, 4, "GIF logical screen");
                refuse_implausible_screen(width, height, rect);
                palette.table = table;
                palette.transparent = control.transparent;
                if (control.disposal == DISPOSE_PREVIOUS || !takes_whole_screen(rect, width, height)) {
                    if (!covers_screen(rect, width, height) && !palette.make_transparent_index()) palette.rgba = true;
                    if (!draws(table, control.transparent)) return std::nullopt;
                }
            } else {
                if (pending_disposal == DISPOSE_BACKGROUND && !palette.make_transparent_index()) palette.rgba = true;
                if (!draws(table, control.transparent)) return std::nullopt;
            }
            if (frame == n) {
                FrameHeader header{palette.rgba ? Mode::RGBA : Mode::P, {width, height}, Canvas::picture_info(palette)};
                add_timing(header.info, control, loop);
                return header;
            }
            ImageBlocks(gif).skip_rest();
            pending_disposal = control.disposal;
        }
    }

    [[noreturn]] static void throw_end_of_frames(int n, int frames) {
        throw EndOfFrames("GIF: frame " + std::to_string(n) + " does not exist; the file has " +
                          std::to_string(frames) + (frames == 1 ? " frame" : " frames"));
    }

    void draw_image(const FrameControl& control) {
        GifStream& gif = *stream_;
        gif.read_image_desc();
        const GifImageDesc& desc = gif->Image;
        const Rect rect{desc.Left, desc.Top, desc.Width, desc.Height};
        const std::string frame_name = "GIF frame " + std::to_string(decoded_ + 1);
        checked_image_bytes(rect.width, rect.height, 1, frame_name);
        std::vector<std::uint8_t> table = colour_table(desc.ColorMap ? desc.ColorMap : gif->SColorMap);
        if (table.empty()) table = grey_ramp();

        const bool first = decoded_ < 0;
        if (first) {
            // A screen of no size takes the first frame's extent.
            const int width = gif->SWidth > 0 ? gif->SWidth : rect.left + rect.width;
            const int height = gif->SHeight > 0 ? gif->SHeight : rect.top + rect.height;
            checked_image_bytes(width, height, 4, "GIF logical screen");
            refuse_implausible_screen(width, height, rect);
            canvas_.start(width, height);
        } else {
            apply_disposal();
        }

        // A first frame that is the whole screen is decoded straight into it.
        if (first && control.disposal != DISPOSE_PREVIOUS && canvas_.takes_whole_screen(rect)) {
            read_pixels(desc, canvas_.first_frame_pixels());
            canvas_.took_whole_screen(table, control.transparent);
        } else {
            const std::size_t width = std::size_t(rect.width);
            const auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(width * std::size_t(rect.height));
            read_pixels(desc, pixels.get());
            if (control.disposal == DISPOSE_PREVIOUS) saved_ = canvas_.save(rect);
            canvas_.draw(pixels.get(), rect, table, control.transparent, first);
        }
        pending_disposal_ = control.disposal;
        pending_rect_ = rect;
    }

    // Decodes the image's indices into `pixels`, its rows packed top to bottom.
    void read_pixels(const GifImageDesc& desc, std::uint8_t* pixels) {
        GifStream& gif = *stream_;
        ImageBlocks blocks(gif);
        const std::size_t width = std::size_t(desc.Width);
        switch (decode_gif_lzw(blocks.code_size(), blocks, {pixels, width * std::size_t(desc.Height)})) {
            case LzwOutcome::Complete: break;
            case LzwOutcome::EndCode: gif.fail(D_GIF_ERR_EOF_TOO_SOON);
            case LzwOutcome::OutOfData:
            case LzwOutcome::InvalidCode: gif.fail(D_GIF_ERR_IMAGE_DEFECT);
        }
        blocks.skip_rest();
        if (desc.Interlace) put_interlaced_rows_in_place(pixels, width, desc.Height);
    }

    // A tiny first frame on a vast screen is a memory bomb, not an animation.
    static void refuse_implausible_screen(int width, int height, const Rect& first) {
        constexpr std::uint64_t kRoomyScreen = 64ull << 20;
        const std::uint64_t screen = std::uint64_t(width) * std::uint64_t(height);
        const std::uint64_t frame = std::uint64_t(first.width) * std::uint64_t(first.height);
        if (screen > kRoomyScreen && screen / 16 > frame)
            throw Error("GIF: logical screen of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is implausibly large for a first frame of " + std::to_string(first.width) +
                        " x " + std::to_string(first.height));
    }

    void apply_disposal() {
        if (pending_disposal_ == DISPOSE_BACKGROUND) canvas_.clear(pending_rect_);
        if (pending_disposal_ == DISPOSE_PREVIOUS) canvas_.restore(pending_rect_, saved_);
        saved_ = {};
    }

    // Interlaced images store rows 0, 8, 16 ..., then 4, 12 ..., then 2, 6 ..., then 1, 3 ...
    static int interlaced_row(int i, int height) {
        static constexpr std::array<int, 4> start{0, 4, 2, 1};
        static constexpr std::array<int, 4> step{8, 8, 4, 2};
        for (std::size_t pass = 0; pass < 4; ++pass) {
            const int rows = height > start[pass] ? (height - start[pass] + step[pass] - 1) / step[pass] : 0;
            if (i < rows) return start[pass] + i * step[pass];
            i -= rows;
        }
        return 0;
    }

    // Moves rows decoded in the file's order to their places, cycle by cycle,
    // with one row of room beside the picture.
    static void put_interlaced_rows_in_place(std::uint8_t* pixels, std::size_t width, int height) {
        std::vector<bool> placed(std::size_t(height), false);
        std::vector<std::uint8_t> carried(width);
        const auto row = [&](int i) { return pixels + std::size_t(i) * width; };
        for (int first = 0; first < height; ++first) {
            if (placed[std::size_t(first)]) continue;
            std::memcpy(carried.data(), row(first), width);
            int at = first;
            do {  // `carried` holds the row stored at `at`
                at = interlaced_row(at, height);
                std::swap_ranges(carried.begin(), carried.end(), row(at));
                placed[std::size_t(at)] = true;
            } while (at != first);
        }
    }

    FileBytes bytes_;
    std::unique_ptr<GifStream> stream_;
    int decoded_ = -1;  // the last frame drawn on the canvas
    Canvas canvas_;
    FrameControl control_;
    std::optional<int> loop_;
    int pending_disposal_ = DISPOSAL_UNSPECIFIED;
    Rect pending_rect_;
    Canvas::Saved saved_;
    RasterImage last_;
    std::optional<BlockWalk> walk_;
};

std::unique_ptr<FrameReader> open_gif(FileBytes bytes) { return std::make_unique<GifReader>(std::move(bytes)); }

// ---- writing ---------------------------------------------------------------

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

// Palettes with their transparency, greys and two levels as they are; colour
// is quantised, "LA" through "RGBA", so alpha keeps a transparent index.
constexpr StoredLayouts kLayouts{{Mode::One, Mode::L, Mode::P, Mode::RGB, Mode::RGBA}, true};

int write_memory(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

// The colour table as giflib wants it: a power of two of at least two entries.
ColorMapObject* make_colour_map(const std::vector<std::uint8_t>& rgb) {
    const int colours = int(rgb.size() / 3);
    int size = 2;
    while (size < colours) size *= 2;
    std::vector<GifColorType> entries(std::size_t(size), GifColorType{0, 0, 0});
    for (int i = 0; i < colours; ++i)
        entries[std::size_t(i)] = {rgb[std::size_t(i) * 3], rgb[std::size_t(i) * 3 + 1], rgb[std::size_t(i) * 3 + 2]};
    ColorMapObject* map = GifMakeMapObject(size, entries.data());
    if (!map) throw Error("GIF: out of memory for the colour table");
    return map;
}

class GifWriter {
public:
    explicit GifWriter(std::vector<std::uint8_t>& out) {
        int error = 0;
        gif_ = EGifOpen(&out, write_memory, &error);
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
    [[noreturn]] static void fail(int error) {
        const char* text = GifErrorString(error);
        throw Error(std::string("GIF: cannot encode: ") + (text ? text : "unknown error"));
    }
    GifFileType* gif_ = nullptr;
};

// One frame: "P" as it is with its transparency, "L" and "1" with grey
// palettes, "RGB" and "RGBA" quantised and dithered (alpha below 128 becomes the
// transparent index). GIF holds no resolution: "dpi" is not written.
std::vector<std::uint8_t> encode_gif(const RasterImage& given, const SaveOptions&) {
    const RasterImage image = stored_form(given, gif_codec());
    if (image.width() > kMaxGifSide || image.height() > kMaxGifSide)
        throw Error("image of " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
                    " pixels is too large for a GIF file (65535 x 65535 at most)");
    const IndexedPicture picture = indexed_picture(image);

    std::vector<std::uint8_t> out;
    GifWriter gif(out);
    EGifSetGifVersion(gif.get(), picture.transparent.has_value());
    ColorMapObject* map = make_colour_map(picture.rgb);
    const int screen = EGifPutScreenDesc(gif.get(), image.width(), image.height(), 8, 0, map);
    GifFreeMapObject(map);
    gif.check(screen);
    if (picture.transparent) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = *picture.transparent;
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&gcb, extension);
        gif.check(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(length), extension));
    }
    gif.check(EGifPutImageDesc(gif.get(), 0, 0, image.width(), image.height(), false, nullptr));
    std::vector<GifPixelType> line(std::size_t(image.width()));
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* in = picture.quantised.empty()
                                     ? image.const_row(y)
                                     : picture.quantised.data() + std::size_t(y) * std::size_t(image.width());
        for (std::size_t x = 0; x < line.size(); ++x) line[x] = picture.lookup[in[x]];
        gif.check(EGifPutLine(gif.get(), line.data(), image.width()));
    }
    gif.close();
    return out;
}

}  // namespace

const Codec& gif_codec() {
    static const Codec codec{.name = "GIF", .extensions = {".gif"}, .sniff = sniff_gif, .open = open_gif,
                             .write = written_whole<encode_gif>, .stores = kLayouts, .save_as_label = "GIF"};
    return codec;
}

}  // namespace imaging
