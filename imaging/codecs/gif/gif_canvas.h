#pragma once

// The animation's picture so far, as the GIF reader composites it: every
// frame drawn at its place on the logical screen, with its disposal applied.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "imaging/error.h"
#include "imaging/image.h"

namespace imaging::gif {

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};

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

    bool takes_whole_screen(const Rect& rect) const { return gif::takes_whole_screen(rect, width_, height_); }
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

}  // namespace imaging::gif
