// Reading GIF through giflib, whose records we read and whose LZW data we
// decode ourselves (gif_lzw): frames composited on the logical screen as an
// animation shows them (gif_canvas.h).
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

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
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
#include "imaging/codecs/gif/gif_canvas.h"
#include "imaging/codecs/gif/gif_internal.h"

namespace imaging::gif {

namespace {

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
    // What a read threw (no memory, a file that changed): giflib sees a
    // failed read, and its caller gets this.
    std::exception_ptr failure = nullptr;
    bool past_end() const { return position > file.size(); }
};

int read_pieces(FileInput* in, GifByteType* out, int count) {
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

// An exception must not pass through giflib, which would leak its handle.
int read_file(GifFileType* gif, GifByteType* out, int count) {
    auto* in = static_cast<FileInput*>(gif->UserData);
    try {
        return read_pieces(in, out, count);
    } catch (...) {
        if (!in->failure) in->failure = std::current_exception();
        return 0;
    }
}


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
        if (input_.failure) std::rethrow_exception(input_.failure);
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


struct BlockWalk {
    int screen_width = 0, screen_height = 0;
    int images = 0;  // complete images before the trailer or the first damaged block
    Rect first;
};

// What the extensions before an image said, as read_extension reads them.
struct ImageTiming {
    std::optional<int> delay_ms;  // from the image's own control block
    std::optional<int> loop;      // the last loop count seen so far
};
using ImageVisit = std::function<void(const ImageTiming&)>;

// The timing a graphic control or application extension's first sub-block gives.
void read_timing(std::uint8_t label, std::span<const std::uint8_t> block, std::span<const std::uint8_t> next,
                 ImageTiming& timing) {
    if (label == GRAPHICS_EXT_FUNC_CODE && block.size() >= 4) timing.delay_ms = load_le16(block, 1) * 10;
    const bool looping = label == APPLICATION_EXT_FUNC_CODE && block.size() >= 11 &&
                         (std::memcmp(block.data(), "NETSCAPE2.0", 11) == 0 || std::memcmp(block.data(), "ANIMEXTS1.0", 11) == 0);
    if (looping && next.size() >= 3 && next[0] == 1) timing.loop = load_le16(next, 1);
}

// Walks the blocks without decoding any; `visit`, when given, gets each
// complete image's timing.
BlockWalk walk_blocks(FileWindow& file, const ImageVisit* visit = nullptr) {
    constexpr std::size_t kHeader = 13;  // signature and logical screen descriptor
    BlockWalk walk;
    const std::span<const std::uint8_t> header = file.at(0, kHeader);
    if (header.size() < kHeader) return walk;
    walk.screen_width = load_le16(header, 6);
    walk.screen_height = load_le16(header, 8);
    std::size_t at = kHeader + colour_table_bytes(header[10]);
    ImageTiming timing;
    // The sub-block at `from`, as far as the file holds it.
    const auto sub_block = [&](std::size_t from) {
        if (from >= file.size()) return std::span<const std::uint8_t>();
        return file.at(from + 1, file.byte(from));
    };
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
            if (visit && at < file.size()) {
                const std::span<const std::uint8_t> first = sub_block(at + 1);
                read_timing(file.byte(at), first, sub_block(at + 2 + first.size()), timing);
            }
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
            if (visit) (*visit)(timing);
            timing.delay_ms.reset();
        } else {
            break;  // the trailer, or bytes that are not a block
        }
    }
    return walk;
}

class GifReader : public FrameReader {
public:
    GifReader(FileBytes bytes, const Limits& limits) : bytes_(std::move(bytes)), limits_(limits) { restart(); }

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

    // One walk over the blocks: GIF frames carry their timing alone.
    void visit_frame_infos(const std::function<void(const InfoMap&)>& visit) override {
        FileWindow file(*bytes_);
        const ImageVisit each = [&](const ImageTiming& timing) {
            InfoMap info;
            FrameControl control;
            control.delay_ms = timing.delay_ms;
            add_timing(info, control, timing.loop);
            visit(info);
        };
        walk_blocks(file, &each);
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
            checked_image_bytes(rect.width, rect.height, 1, "GIF frame " + std::to_string(frame), limits_);
            std::vector<std::uint8_t> table = colour_table(desc.ColorMap ? desc.ColorMap : gif->SColorMap);
            if (table.empty()) table = grey_ramp();
            if (frame == 0) {
                width = gif->SWidth > 0 ? gif->SWidth : rect.left + rect.width;
                height = gif->SHeight > 0 ? gif->SHeight : rect.top + rect.height;
                checked_image_bytes(width, height, 4, "GIF logical screen", limits_);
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
        checked_image_bytes(rect.width, rect.height, 1, frame_name, limits_);
        std::vector<std::uint8_t> table = colour_table(desc.ColorMap ? desc.ColorMap : gif->SColorMap);
        if (table.empty()) table = grey_ramp();

        const bool first = decoded_ < 0;
        if (first) {
            // A screen of no size takes the first frame's extent.
            const int width = gif->SWidth > 0 ? gif->SWidth : rect.left + rect.width;
            const int height = gif->SHeight > 0 ? gif->SHeight : rect.top + rect.height;
            checked_image_bytes(width, height, 4, "GIF logical screen", limits_);
            refuse_implausible_screen(width, height, rect);
            canvas_.start(width, height, limits_);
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
    Limits limits_;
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

}  // namespace

std::unique_ptr<FrameReader> open(FileBytes bytes, const Limits& limits) {
    return std::make_unique<GifReader>(std::move(bytes), limits);
}

}  // namespace imaging::gif
